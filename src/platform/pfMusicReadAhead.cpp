// The music's synthesizer made ahead on a thread of its own, taken by the
// next InitAudio that wants the same one, waited for there.
#include "pfMusicReadAhead.h"

#include "pfSoundFont.h"

#include <malloc.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// The one synthesizer read ahead; what is left of it at exit is freed then.
// The thread says when Made is ready (under Lock): the taker need not wait
// for the thread to end as well, which takes a while after its work is done.
struct ReadAhead {
    std::thread Thread;
    std::mutex Lock;
    std::condition_variable Changed;
    bool Ready = false;   // Made is written (under Lock)
    bool Pending = false; // started, and neither taken nor dropped since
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
    void AwaitMade() {
        std::unique_lock<std::mutex> guard(Lock);
        Changed.wait(guard, [this] { return Ready; });
    }
    void Drop() {
        Wait();
        FreeSynth(Made);
        Pending = false;
    }
} Ahead;

// A thread's heap starts as large as the allocator's top pad and then grows
// a page at a time, one mprotect call each: the synthesizer and a large
// SoundFont's headers (some 14 MB of small blocks) took about 3,400 of them,
// a quarter of the read-ahead. A heap made at least that large at once is
// reserved, not touched: no page of it is used before it is written.
constexpr int ThreadHeapStart = 32 * 1024 * 1024;

void ReserveThreadHeaps() {
    static const bool done = mallopt(M_TOP_PAD, ThreadHeapStart) != 0;
    (void)done;
}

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
    Ahead.Ready = false;
    ReserveThreadHeaps();
    try {
        Ahead.Thread = std::thread([sampleRate, soundFont] {
            MadeSynth made = MakeSynth(sampleRate, soundFont);
            std::lock_guard<std::mutex> guard(Ahead.Lock);
            Ahead.Made = made;
            Ahead.Ready = true;
            Ahead.Changed.notify_all();
        });
        Ahead.Pending = true;
    } catch (const std::system_error&) {
        // No thread: InitAudio makes the synthesizer itself, as without one.
    }
}

bool TakeReadAhead(int32_t sampleRate, const std::string& soundFont, MadeSynth& made) {
    if (!Ahead.Pending)
        return false;
    if (Ahead.Rate != sampleRate || Ahead.SoundFont != soundFont) {
        Ahead.Drop();
        return false;
    }
    Ahead.AwaitMade();
    made = Ahead.Made;
    Ahead.Made = MadeSynth{};
    Ahead.Pending = false;
    return true;
}

void FinishReadAhead() {
    Ahead.Wait();
}
