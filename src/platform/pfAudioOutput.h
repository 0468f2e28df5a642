// Audio output: the SDL2 audio device that carries the engine's samples to
// the default output, opened, watched and reopened on a thread of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

struct MusicEngine;
struct AudioOutput; // the device and the thread that looks after it

constexpr int32_t DeviceSampleRate = 44100;

// How long the game thread waits for the first open; how often a lost or
// unanswered device is tried again; how long a close may take.
constexpr std::chrono::milliseconds OpenWait{1000};
constexpr std::chrono::milliseconds RetryInterval{250};
constexpr std::chrono::milliseconds CloseWait{500};
// A device whose callback has not come for this long is taken for lost.
constexpr std::chrono::milliseconds LostAfter{1000};
// Callbacks that come this much later than the frames played before need are
// late: the time they missed is skipped (they come every 25 ms or so).
constexpr std::chrono::milliseconds MissedAfter{200};
// For this long after a skip, the callbacks render no further ahead of the
// clock than this (a stream's buffer is filled within it).
constexpr std::chrono::milliseconds CatchUpWindow{2000};
constexpr std::chrono::milliseconds AheadAllowed{100};

enum class AudioStart {
    Opened,   // the device plays
    NoDriver, // no audio driver can start
    Busy,     // the device is in use
    Failed,   // the device cannot be opened
    Pending,  // no answer within OpenWait: it plays once the sound server answers
};

// Starts SDL's audio subsystem and opens the default output (DeviceSampleRate,
// stereo floats) with a callback that renders the engine, on the output's
// thread, waiting at most OpenWait. Unless it failed, the thread then keeps a
// device playing: one lost (the sound server gone) is closed with the
// subsystem, and both are started again every RetryInterval until a device
// opens, the engine skipping the time it was away.
// After a failure nothing of SDL's audio is left running.
std::shared_ptr<AudioOutput> StartAudioOutput(std::shared_ptr<MusicEngine> engine,
                                              AudioStart& result);
// Closes the device and quits the subsystem, waiting at most CloseWait; a
// thread still held up by a sound server is left to end with the process.
void StopAudioOutput(const std::shared_ptr<AudioOutput>& output);

// Keeps the sound libraries' own messages off standard error: ALSA's error
// handler (when libasound is already loaded), libpulse's log sent to the
// journal. Before any sound library starts.
void QuietSoundLibraries();
