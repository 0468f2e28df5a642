// The music's synthesizer made ahead on a thread of its own, taken by the
// next InitAudio that wants the same one, waited for there.
#include "pfMusicReadAhead.h"

#include "pfSoundFont.h"

#include <system_error>
#include <thread>

namespace {

// The one synthesizer read ahead; what is left of it at exit is freed then.
struct ReadAhead {
    std::thread Thread;
    int32_t Rate = 0;
    std::string SoundFont;
    MadeSynth Made;

    ReadAhead() = default;
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    ~ReadAhead() { Drop(); }
    void Wait() {
        if (Thread.joinable())
            Thread.join();
    }
    void Drop() {
        Wait();
        FreeSynth(Made);
    }
} Ahead;

} // namespace

MadeSynth MakeSynth(int32_t sampleRate, const std::string& soundFont) {
    QuietFluidSynthLog();
    MadeSynth made;
    made.Settings = new_fluid_settings();
    if (!made.Settings)
        return made;
    fluid_settings_setnum(made.Settings, "synth.sample-rate", sampleRate);
    // The rendering thread and the loader take turns (SynthUse); FluidSynth's
    // own lock guards its state between them.
    fluid_settings_setint(made.Settings, "synth.threadsafe-api", 1);
    // Only the presets a segment selects are read into memory, by the loader.
    fluid_settings_setint(made.Settings, "synth.dynamic-sample-loading", 1);
    made.Synth = new_fluid_synth(made.Settings);
    if (!made.Synth)
        return made;
    std::string path = soundFont.empty() ? SystemSoundFont() : soundFont;
    made.SoundFont = LoadSoundFont(made.Synth, made.Settings, path);
    return made;
}

void FreeSynth(MadeSynth& made) {
    if (made.Synth)
        delete_fluid_synth(made.Synth);
    if (made.Settings)
        delete_fluid_settings(made.Settings);
    made = MadeSynth{};
}

void StartReadAhead(int32_t sampleRate, const std::string& soundFont) {
    Ahead.Drop();
    Ahead.Rate = sampleRate;
    Ahead.SoundFont = soundFont;
    try {
        Ahead.Thread =
            std::thread([sampleRate, soundFont] { Ahead.Made = MakeSynth(sampleRate, soundFont); });
    } catch (const std::system_error&) {
        // No thread: InitAudio makes the synthesizer itself, as without one.
    }
}

bool TakeReadAhead(int32_t sampleRate, const std::string& soundFont, MadeSynth& made) {
    if (!Ahead.Thread.joinable() && !Ahead.Made.Settings)
        return false;
    if (Ahead.Rate != sampleRate || Ahead.SoundFont != soundFont) {
        Ahead.Drop();
        return false;
    }
    Ahead.Wait();
    made = Ahead.Made;
    Ahead.Made = MadeSynth{};
    return true;
}

void FinishReadAhead() {
    Ahead.Wait();
}
