// The millisecond tick that times the game's slices and animations.
#pragma once

#include <cstdint>

// The millisecond tick. It counts from a fixed start value of 10000 at program
// start and advances in steps of 1/64 s (15 or 16 ms), like the standard
// system timer the game was tuned on, so its 5 ms slices run 64 times a second.
// Each value is the step that the precise clock has reached at the call,
// less the time the game has been paused: while paused it stands still.
int32_t GetTickCount();
