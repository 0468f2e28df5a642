// The music engine's lock protocol: the game thread's requests, the loader
// thread that reads instruments, and the rendering thread that plays them.
#include "pfMusicEngine.h"

#include <algorithm>

std::atomic<bool> MusicHeld{false};

MusicEngine::~MusicEngine() {
    StopLoader();
    if (Synth)
        delete_fluid_synth(Synth);
    if (Settings)
        delete_fluid_settings(Settings);
}

void MusicEngine::StopLoader() {
    {
        std::lock_guard<std::mutex> guard(Lock);
        Cancelled = true;
    }
    Changed.notify_all();
    if (Loader.joinable())
        Loader.join();
}

void MusicEngine::Post(std::shared_ptr<const MusicSchedule> play, bool stop) {
    std::shared_ptr<const MusicSchedule> retired;
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (stop) {
            PendingPlay.reset();
            PendingStop = true;
        }
        if (play) {
            PendingPlay = std::move(play);
            PendingLoaded = false;
        }
        retired = std::move(Retired);
    }
    Changed.notify_all();
}

bool MusicEngine::IsPlaying() {
    std::lock_guard<std::mutex> guard(Lock);
    return PendingPlay != nullptr || (!PendingStop && Playing);
}

void MusicEngine::PostGain(float gain) {
    std::lock_guard<std::mutex> guard(Lock);
    Gain = gain;
    PendingGain = true;
}

// ---- The loader thread ----

// Reads the instruments of each segment played, one segment at a time,
// while no segment plays.
void MusicEngine::LoadLoop() {
    std::unique_lock<std::mutex> guard(Lock);
    for (;;) {
        Changed.wait(guard, [&] { return Cancelled || (PendingPlay && !PendingLoaded && Quiet); });
        if (Cancelled)
            return;
        std::shared_ptr<const MusicSchedule> play = PendingPlay;
        bool loaded = false;
        if (!LoadFailed) {
            guard.unlock();
            loaded = LoadPresets(*play);
            guard.lock();
        }
        LoadFailed = !loaded;
        // A segment played meanwhile is loaded next; after a failed load
        // none is played again.
        if (PendingPlay == play && LoadFailed)
            PendingPlay.reset();
        else if (PendingPlay == play)
            PendingLoaded = true;
        Changed.notify_all();
    }
}

// Pins each preset the segment selects, which reads its samples into
// memory and keeps them there until the performance is released, so that
// no program change in the audio callback reads the disk. A single sample
// that cannot be read FluidSynth disables (its notes are silent); false
// when a preset could not be loaded at all.
bool MusicEngine::LoadPresets(const MusicSchedule& play) {
    for (auto [bank, program] : play.Presets) {
        if (!StillWanted(play))
            return true;
        std::lock_guard<std::mutex> use(SynthUse);
        std::pair<int, int> preset = PresetSelected(bank, program);
        if (preset.first >= 0 &&
            fluid_synth_pin_preset(Synth, SoundFont, preset.first, preset.second) != FLUID_OK)
            return false;
    }
    return true;
}

// False once the performance is going away, or the segment was stopped or
// replaced before it started.
bool MusicEngine::StillWanted(const MusicSchedule& play) {
    std::lock_guard<std::mutex> guard(Lock);
    return !Cancelled && PendingPlay.get() == &play;
}

// The preset FluidSynth selects for the bank and program: the same
// program in bank 0 when the bank lacks it, then bank 0's program 0; for
// a drum kit that is missing, kit 0. (-1, -1) when there is none.
std::pair<int, int> MusicEngine::PresetSelected(int bank, int program) {
    fluid_sfont_t* font = fluid_synth_get_sfont_by_id(Synth, SoundFont);
    auto has = [&](int b, int p) { return font && fluid_sfont_get_preset(font, b, p) != nullptr; };
    std::pair<int, int> tries[] = {{bank, program}, {0, program}, {0, 0}};
    if (bank == DrumBank) {
        tries[1] = {DrumBank, 0};
        tries[2] = {DrumBank, 0};
    }
    for (auto [b, p] : tries)
        if (has(b, p))
            return {b, p};
    return {-1, -1};
}

// Before each piece of sample data the loader reads: false once the
// performance is going away.
bool MusicEngine::MayRead() {
    std::unique_lock<std::mutex> guard(Lock);
    if (SlowSampleReads.count() > 0) {
        if (SlowReadWaiting && !Cancelled)
            SlowReadWaiting();
        Changed.wait_for(guard, SlowSampleReads, [&] { return Cancelled; });
    }
    return !Cancelled;
}

// ---- The rendering thread ----

// Takes the game thread's requests under the lock, then acts on them
// outside it, so the game thread never waits on the synthesizer.
void MusicEngine::TakeRequests() {
    bool gainChanged, stop, replaced;
    float gain;
    {
        std::lock_guard<std::mutex> guard(Lock);
        gainChanged = PendingGain;
        gain = Gain;
        stop = PendingStop;
        replaced = PendingPlay != nullptr && Active;
        PendingGain = false;
        PendingStop = false;
    }
    if (gainChanged)
        fluid_synth_set_gain(Synth, gain);
    if (stop) {
        SilenceAll();
        Active = false;
    }
    if (replaced) {
        ReleaseAll();
        Active = false;
    }
    std::shared_ptr<const MusicSchedule> play;
    bool quietened = false;
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (!Active) {
            Playing = false;
            quietened = !Quiet;
            Quiet = true;
        }
        if (PendingPlay && PendingLoaded) {
            play = std::move(PendingPlay);
            PendingLoaded = false;
            Quiet = false;
            Playing = true; // so IsPlaying holds while the play starts
        }
    }
    if (quietened)
        Changed.notify_all(); // the loader may read the next segment's instruments
    if (play) {
        std::shared_ptr<const MusicSchedule> retired = std::move(Current);
        Current = std::move(play);
        StartPlay();
        std::lock_guard<std::mutex> guard(Lock);
        std::swap(Retired, retired); // an older one not yet taken goes here
    }
}

// A stop is immediate: it cuts every voice and resets the controllers,
// and once the synthesizer has rendered a block without those voices a
// system reset empties the reverberation and chorus, whose tails ring for
// seconds with some FluidSynth versions. (A reset while the voices still
// sound would only release them.)
void MusicEngine::SilenceAll() {
    fluid_synth_all_sounds_off(Synth, -1);
    for (int ch = 0; ch < MidiChannels; ++ch)
        fluid_synth_cc(Synth, ch, 121, 0);
    EffectsClearedAt = NextBlock(Stream) + SynthBlock;
    ClearEffects = true;
}

// At a loop boundary, at the end, and when a new segment replaces this
// one, the notes still held are released (they fade out with their
// envelopes) and the controllers reset.
void MusicEngine::ReleaseAll() {
    for (int ch = 0; ch < MidiChannels; ++ch)
        fluid_synth_cc(Synth, ch, 121, 0); // also lifts the sustain pedal
    fluid_synth_all_notes_off(Synth, -1);
}

// A new segment: the system reset resets every channel's program and
// controllers, and releases whatever still sounds, so the notes of the
// segment it replaces fade out with their release.
void MusicEngine::StartPlay() {
    fluid_synth_system_reset(Synth);
    ClearEffects = false;
    Origin = NextBlock(Stream);
    Cursor = 0;
    RepeatsLeft = Current->Repeats;
    Active = true;
    Playing = true;
}

void MusicEngine::Dispatch(const MidiEvent& e) {
    int ch = e.Status & 0x0F;
    switch (e.Status & 0xF0) {
    case 0x80:
        fluid_synth_noteoff(Synth, ch, e.Data1);
        break;
    case 0x90:
        if (e.Data2 == 0)
            fluid_synth_noteoff(Synth, ch, e.Data1);
        else
            fluid_synth_noteon(Synth, ch, e.Data1, e.Data2);
        break;
    case 0xA0:
        fluid_synth_key_pressure(Synth, ch, e.Data1, e.Data2);
        break;
    case 0xB0:
        fluid_synth_cc(Synth, ch, e.Data1, e.Data2);
        break;
    case 0xC0:
        fluid_synth_program_change(Synth, ch, e.Data1);
        break;
    case 0xD0:
        fluid_synth_channel_pressure(Synth, ch, e.Data1);
        break;
    case 0xE0:
        fluid_synth_pitch_bend(Synth, ch, e.Data1 | (e.Data2 << 7));
        break;
    default:
        break;
    }
}

// Takes one event from the dispatch budget, crediting it first for the
// frames rendered since the last credit.
bool MusicEngine::TakeBudget() {
    uint64_t blocks = (Stream - BudgetStream) / SynthBlock;
    Budget = std::min<uint64_t>(MaxEventBudget, Budget + blocks * EventsPerBlock);
    BudgetStream += blocks * SynthBlock;
    if (Budget == 0)
        return false;
    --Budget;
    return true;
}

void MusicEngine::Write(float* out, uint64_t frames) {
    fluid_synth_write_float(Synth, static_cast<int>(frames), out, 0, 2, out, 1, 2);
    Stream += frames;
}

// Handles the end of the loop or of the segment at its boundary.
void MusicEngine::Boundary(uint64_t end) {
    ReleaseAll();
    const MusicSchedule& s = *Current;
    if (RepeatsLeft > 0) {
        --RepeatsLeft;
        Origin += end - s.LoopStartFrame;
        Cursor = s.LoopStartEvent;
    } else {
        Active = false;
        Playing = false;
    }
}

// Fills frames of interleaved stereo, splitting the synthesizer's
// rendering at each event's dispatch point.
void MusicEngine::Render(float* out, size_t frames) {
    if (!Synth) {
        std::fill(out, out + 2 * frames, 0.0f);
        return;
    }
    TakeRequests();
    uint64_t stop = Stream + frames;
    while (Stream < stop) {
        uint64_t target = stop;
        if (ClearEffects) {
            if (Stream >= EffectsClearedAt) {
                fluid_synth_system_reset(Synth);
                ClearEffects = false;
            } else {
                target = std::min(target, EffectsClearedAt);
            }
        }
        if (Active) {
            const MusicSchedule& s = *Current;
            uint64_t end = RepeatsLeft > 0 ? s.LoopEndFrame : s.LengthFrames;
            bool late = false;
            uint64_t frame = Cursor < s.EventCount() ? s.FrameOf(Cursor) : end;
            if (frame < end) {
                uint64_t due = NearestBlock(Origin + frame);
                if (due <= Stream) {
                    if (TakeBudget()) {
                        Dispatch(s.EventAt(Cursor++));
                        continue;
                    }
                    // Out of budget: the event waits for the next credit, and the
                    // pass does not end before its last event is out.
                    late = true;
                    target = std::min(target, BudgetStream + SynthBlock);
                } else {
                    target = std::min(target, due);
                }
            }
            uint64_t boundary = NearestBlock(Origin + end);
            if (!late && boundary <= Stream) {
                Boundary(end);
                continue;
            }
            if (!late)
                target = std::min(target, boundary);
        }
        float* at = out + 2 * (frames - (stop - Stream));
        Write(at, std::min<uint64_t>(target - Stream, 1u << 16));
    }
}

// The audio callback. While the loader reads samples (which it does only
// while no segment plays) the voices still sounding are rendered and the
// requests wait for the next callback.
void MusicEngine::RenderLive(float* out, size_t frames) {
    if (MusicHeld.load(std::memory_order_relaxed)) {
        std::fill(out, out + 2 * frames, 0.0f);
        return;
    }
    std::unique_lock<std::mutex> use(SynthUse, std::try_to_lock);
    if (Synth && !use.owns_lock()) {
        Write(out, frames);
        return;
    }
    Render(out, frames);
}

// Offline, a segment just played starts once its instruments are read, at
// the frame where it would have started without loading.
void MusicEngine::RenderAfterLoading(float* out, size_t frames) {
    {
        std::lock_guard<std::mutex> use(SynthUse);
        if (Synth)
            TakeRequests(); // ends a replaced segment, so that the loader may go on
    }
    {
        std::unique_lock<std::mutex> guard(Lock);
        Changed.wait(guard, [&] { return Active || !PendingPlay || PendingLoaded || Cancelled; });
    }
    std::lock_guard<std::mutex> use(SynthUse);
    Render(out, frames);
}

// An event that sets a channel's state is played; notes and their pressure
// are left out.
void MusicEngine::DispatchState(const MidiEvent& e) {
    uint8_t kind = e.Status & 0xF0;
    if (kind != 0x80 && kind != 0x90 && kind != 0xA0)
        Dispatch(e);
}

// Plays the channel-state events from the cursor up to the segment frame.
void MusicEngine::CatchUp(uint64_t until) {
    const MusicSchedule& s = *Current;
    for (; Cursor < s.EventCount() && s.FrameOf(Cursor) < until; ++Cursor)
        DispatchState(s.EventAt(Cursor));
}

// Cuts every voice and, once a block is rendered without them (into
// nothing: it is part of the time skipped), empties the reverberation and
// chorus, whose tails would ring on after the gap: a system reset, which
// also resets the channels.
void MusicEngine::EmptySound() {
    fluid_synth_all_sounds_off(Synth, -1);
    float scratch[2 * 2 * SynthBlock];
    fluid_synth_write_float(Synth, 2 * SynthBlock, scratch, 0, 2, scratch, 1, 2);
    fluid_synth_system_reset(Synth);
    ClearEffects = false;
}

// After that reset, the channel state the play had set by its cursor: once
// the loop has come round, the first pass's to the loop's end and the reset
// of the controllers at its boundary, then the current pass's.
void MusicEngine::RestoreChannels() {
    const MusicSchedule& s = *Current;
    size_t from = 0;
    if (RepeatsLeft < s.Repeats) {
        for (size_t i = 0; i < s.EventCount() && s.FrameOf(i) < s.LoopEndFrame; ++i)
            DispatchState(s.EventAt(i));
        for (int ch = 0; ch < MidiChannels; ++ch)
            fluid_synth_cc(Synth, ch, 121, 0);
        from = s.LoopStartEvent;
    }
    for (size_t i = from; i < Cursor; ++i)
        DispatchState(s.EventAt(i));
}

void MusicEngine::SkipFrames(uint64_t frames) {
    std::lock_guard<std::mutex> use(SynthUse);
    Skip(frames);
}

void MusicEngine::TrySkipFrames(uint64_t frames) {
    std::unique_lock<std::mutex> use(SynthUse, std::try_to_lock);
    if (use.owns_lock())
        Skip(frames);
}

void MusicEngine::Skip(uint64_t frames) {
    // Time away while the music is held does not move it on.
    if (!Synth || frames == 0 || MusicHeld.load(std::memory_order_relaxed))
        return;
    EmptySound();
    Stream += frames;
    if (!Active)
        return;
    RestoreChannels();
    const MusicSchedule& s = *Current;
    uint64_t loop = s.LoopEndFrame - s.LoopStartFrame;
    for (;;) {
        uint64_t end = RepeatsLeft > 0 ? s.LoopEndFrame : s.LengthFrames;
        if (Origin + end > Stream) {
            CatchUp(Stream - Origin);
            return;
        }
        if (RepeatsLeft == 0) {
            Active = false;
            Playing = false;
            return;
        }
        // Whole passes of the loop beyond the next one are counted, not walked.
        uint64_t after = Stream - (Origin + end);
        uint64_t passes = loop > 0 ? std::min<uint64_t>(after / loop, RepeatsLeft - 1) : 0;
        if (passes > 1) {
            RepeatsLeft -= static_cast<uint32_t>(passes - 1);
            Origin += (passes - 1) * loop;
        }
        CatchUp(end);
        Boundary(end);
    }
}
