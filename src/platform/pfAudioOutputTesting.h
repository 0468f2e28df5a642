// Benchmarks only: the audio callback's timing.
#pragma once

#include <cstddef>

// Called after each audio callback with what it wrote and how long it took
// (nullptr: nothing is timed).
void SetAudioCallbackDone(void (*done)(const float* interleavedStereo, size_t frames,
                                       double seconds));
