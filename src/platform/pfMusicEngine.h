// The music engine: the synthesizer and the playing segment, with the game
// thread's mailbox, the loader thread and the rendering thread that share them.
#pragma once

#include "pfMusicSchedule.h"

#include <fluidsynth.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

// However dense a file is, the synthesizer takes at most this many events at
// once, and this many more for each block rendered (about 22000 a second,
// more than any tune sends): a flood of events is spread out over time
// instead of stalling one audio callback. Real tunes never reach it.
constexpr uint64_t MaxEventBudget = 2048;
constexpr uint64_t EventsPerBlock = 32;

// While set (the game is paused) every live engine renders silence and
// stands still: nothing is played or moved on, and the music goes on from
// where it was once it is cleared.
extern std::atomic<bool> MusicHeld;

// The synthesizer and the playing segment, shared with the audio thread.
struct MusicEngine {
    fluid_settings_t* Settings = nullptr;
    fluid_synth_t* Synth = nullptr;
    int SoundFont = FLUID_FAILED;
    int32_t Rate = 0; // frames a second, set as the engine is made
    std::chrono::milliseconds SlowSampleReads{0};
    void (*SlowReadWaiting)() = nullptr;

    // Requests from the game thread, taken by the rendering thread at the
    // start of each render and by the loader. The lock is held only to swap
    // these, never while the synthesizer works.
    std::mutex Lock;
    std::condition_variable Changed;
    std::shared_ptr<const MusicSchedule> PendingPlay;
    bool PendingLoaded = false; // the loader has read PendingPlay's instruments
    bool PendingStop = false;
    bool PendingGain = false;
    float Gain = 0.0f;
    std::shared_ptr<const MusicSchedule> Retired; // freed by the game thread
    bool Quiet = true;                            // the rendering thread plays no segment
    bool Cancelled = false;                       // the performance is going away: loading stops
    // FluidSynth could not load an instrument at all (the SoundFont gone, cut
    // short or replaced by something else since its headers were read). It
    // then leaves samples marked as read whose data is missing, and a note on
    // one of them would crash the audio callback, so no segment is played
    // again: the music stays silent for the rest of the run.
    bool LoadFailed = false;
    std::thread Loader;

    // Whoever sends the synthesizer anything holds this: the rendering thread
    // while it takes requests and dispatches events, the loader while it
    // reads a preset's samples. The audio callback only tries it, so it never
    // waits for a disk; the loader works only while no segment plays.
    std::mutex SynthUse;

    // Owned by the rendering thread.
    std::shared_ptr<const MusicSchedule> Current;
    bool Active = false;
    uint64_t Stream = 0; // frames rendered since the synthesizer was made
    uint64_t Origin = 0; // stream frame of the current play's segment frame 0
    size_t Cursor = 0;
    uint32_t RepeatsLeft = 0;
    bool ClearEffects = false;     // a stop's reset of the effects is due
    uint64_t EffectsClearedAt = 0; // at this stream frame
    // Events that may still be dispatched before more frames are rendered.
    uint64_t Budget = MaxEventBudget;
    uint64_t BudgetStream = 0; // stream frame up to which the budget was credited
    std::atomic<bool> Playing{false};

    ~MusicEngine();

    // The game thread's side of the mailbox.
    void Post(std::shared_ptr<const MusicSchedule> play, bool stop);
    bool IsPlaying();
    void PostGain(float gain);

    // The loader thread's loop, and its check before each piece of sample
    // data it reads (from the SoundFont's read callback).
    void LoadLoop();
    bool MayRead();

    // The audio callback's render, and the offline one.
    void RenderLive(float* out, size_t frames);
    void RenderAfterLoading(float* out, size_t frames);
    // Moves the stream on by frames that were never rendered (the device was
    // away, or its callbacks did not come), the playing segment to where it
    // would be by then, keeping its loop count. The notes sounding are cut
    // and the reverberation and chorus emptied, and the events skipped over
    // are not played, except those that set a channel's state (programs,
    // controllers, bends), which take effect.
    void SkipFrames(uint64_t frames);
    // The same from the audio callback, which never waits for the loader:
    // while the loader reads instruments (no segment plays then) nothing is
    // skipped.
    void TrySkipFrames(uint64_t frames);

    // Used only in pfMusicEngine.cpp, which defines them; inline, so that the
    // render loop's per-event steps are inlined there.
    inline void StopLoader();
    inline bool LoadPresets(const MusicSchedule& play);
    inline bool StillWanted(const MusicSchedule& play);
    inline std::pair<int, int> PresetSelected(int bank, int program);
    inline void TakeRequests();
    inline void SilenceAll();
    inline void ReleaseAll();
    inline void StartPlay();
    inline void Dispatch(const MidiEvent& e);
    inline bool TakeBudget();
    inline void Write(float* out, uint64_t frames);
    inline void Boundary(uint64_t end);
    inline void DispatchState(const MidiEvent& e);
    inline void CatchUp(uint64_t until);
    inline void EmptySound();
    inline void RestoreChannels();
    inline void Skip(uint64_t frames);
    inline void Render(float* out, size_t frames);
};
