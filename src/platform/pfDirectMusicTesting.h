// The music layer's test seams: hooks that tests and benchmarks set before
// they make a performance. The game never includes this.
#pragma once

#include "pfResult.h"

#include <chrono>
#include <cstdint>
#include <string>

// Tests and benchmarks: force the result of InitAudio, make InitAudio open
// the offline synthesizer instead of an audio device, load the given
// SoundFont file in place of the system's one, or make every read of sample
// data wait first (as from a very slow disk) and tell when one starts waiting.
// (The audio callback's timing is pfAudioOutputTesting's.)
struct DirectMusicTestHooks {
    HRESULT ForceInitAudioResult = 0;
    bool OfflineInitAudio = false;
    int32_t OfflineSampleRate = 44100;
    std::string SoundFont; // empty: the system's one
    std::chrono::milliseconds SlowSampleReads{0};
    void (*SlowReadWaiting)() = nullptr; // on the loader thread, as a slowed read starts waiting
};
DirectMusicTestHooks& DirectMusicTest();
