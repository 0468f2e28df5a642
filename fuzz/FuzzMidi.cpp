// The MIDI reader, the scheduling and a bounded render, as the game plays music.mid.
#include "FuzzSupport.h"
#include "FuzzTargets.h"
#include "pfDirectMusic.h"

#include <array>
#include <cmath>

namespace {

// Four callbacks of the size the audio device asks for.
constexpr size_t CallbackFrames = 1024;
// 4 * 1024 frames are about 93 ms of sound at 44100 Hz, which bounds the cost of one input.
constexpr int Callbacks = 4;

struct Music {
    DirectMusicLoader8Ref Loader;
    DirectMusicPerformance8Ref Performance;
    bool Synth = false; // false without a SoundFont: then only loading is exercised
};

// The synthesizer is made once per process: making it loads a whole SoundFont.
Music& TheMusic() {
    static Music music = [] {
        Music m;
        CreateDirectMusicLoader(m.Loader);
        m.Loader->SetSearchDirectory(fuzz::ScratchDir() + "/data/music/");
        CreateDirectMusicPerformance(m.Performance);
        // A negative result is not fatal: FuzzMidi then stops after CheckSong and plays nothing.
        m.Synth = m.Performance->InitAudioOffline(44100) >= 0;
        m.Performance->SetMasterVolume(1200);
        m.Performance->SetMasterAutoDownload(true);
        return m;
    }();
    return music;
}

// What the reader promises about a song it accepted.
void CheckSong(const MidiSong& song) {
    // In a Standard MIDI File a set top bit means SMPTE timing instead of ticks per quarter note,
    // and zero ticks per quarter would leave tempo without a meaning.
    if (song.Division == 0 || song.Division & 0x8000u)
        fuzz::Fail("an accepted song has an unusable division");
    for (size_t i = 0; i < song.Events.size(); ++i) {
        const MidiEvent& e = song.Events[i];
        // Equal ticks are allowed, as simultaneous events are normal.
        if (i > 0 && MidiEventTick(song, i) < MidiEventTick(song, i - 1))
            fuzz::Fail("events out of time order");
        if (MidiEventTick(song, i) > song.EndTick)
            fuzz::Fail("an event after the last End of Track");
        if (e.Status < 0x80 || e.Status > 0xEF || e.Data1 > 0x7F || e.Data2 > 0x7F)
            fuzz::Fail("an event that is not a channel message");
        // Masks off the channel, so 0xC5 becomes 0xC0. Program change and channel pressure carry
        // one data byte, and the second must then read zero.
        uint8_t kind = e.Status & 0xF0u;
        if ((kind == 0xC0 || kind == 0xD0) && e.Data2 != 0)
            fuzz::Fail("a one-byte message with a second data byte");
    }
    // The order of the tests matters: front() is reached only once Tempos is known to be non-empty
    // and both lists to have equal length.
    if (song.Tempos.empty() || song.Tempos.front().Tick != 0 ||
        song.TempoSeconds.size() != song.Tempos.size() || song.TempoSeconds.front() != 0.0)
        fuzz::Fail("a tempo map that does not start at tick 0");
    for (size_t i = 0; i < song.Tempos.size(); ++i) {
        if (song.Tempos[i].MicrosPerQuarter == 0)
            fuzz::Fail("a tempo of zero in the map");
        // Ticks must rise strictly, while seconds may stay equal. The negated comparison also
        // catches NaN, which a plain less-than would let through.
        if (i > 0 && (song.Tempos[i].Tick <= song.Tempos[i - 1].Tick ||
                      !(song.TempoSeconds[i] >= song.TempoSeconds[i - 1])))
            fuzz::Fail("a tempo map that does not move forward");
    }
}

// The buffer holds two floats per frame, so frames must not exceed CallbackFrames.
void Render(DirectMusicPerformance8& performance, size_t frames) {
    static std::array<float, 2 * CallbackFrames> buffer;
    if (performance.RenderOffline(buffer.data(), frames) < 0)
        fuzz::Fail("an offline render failed");
    for (size_t i = 0; i < 2 * frames; ++i)
        if (!std::isfinite(buffer[i]))
            fuzz::Fail("a rendered sample is not a number");
}

} // namespace

int FuzzMidi(const uint8_t* data, size_t size) {
    Music& music = TheMusic();
    fuzz::WriteInput(fuzz::ScratchDir() + "/data/music/input.mid", data, size);
    DirectMusicSegment8Ref segment;
    // Rejecting a malformed input is a normal outcome, provided no segment comes back with the
    // error.
    if (music.Loader->LoadSegment("input.mid", segment) < 0) {
        if (segment)
            fuzz::Fail("a failed load returned a segment");
        return 0;
    }
    CheckSong(segment->GetSong());
    if (!music.Synth)
        return 0;
    // As PlayMusic and StopMusic do it.
    segment->SetStandardMidiFile();
    segment->SetLoopPoints(0, 0);
    segment->SetRepeats(100);
    DirectMusicPerformance8& performance = *music.Performance;
    if (performance.PlaySegmentEx(segment, DMUS_SEGF_DEFAULT, 0) < 0)
        fuzz::Fail("a loaded segment does not play");
    for (int i = 0; i < Callbacks; ++i)
        Render(performance, CallbackFrames);
    performance.StopEx(segment, 0, DMUS_SEGF_DEFAULT);
    // One short render follows the stop before IsPlaying is asked, so the performance has had a
    // callback in which to act on it.
    Render(performance, 64);
    if (performance.IsPlaying())
        fuzz::Fail("the music plays on after a stop");
    return 0;
}
