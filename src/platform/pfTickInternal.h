// Inside the platform layer only: the precise clock behind the tick and the
// cycle-counter cache that spares reading it.
#pragma once

#include "pfTick.h"

#include <cstdint>

// The precise clock's reading (CLOCK_MONOTONIC, in nanoseconds) at program
// start, where the tick is 10000.
int64_t TickOriginNs();
// Nanoseconds of the precise clock since program start.
int64_t ElapsedNs();
// The real tick as a function of nanoseconds since program start.
int32_t TickFromElapsed(int64_t elapsedNs);
// The first value after tick that the tick takes at one of its steps.
int32_t NextTickStep(int32_t tick);
// Nanoseconds until the tick passes tick: 0 once it has, and at once under a
// fixed test tick, which this moves on to its next step instead.
int64_t NsUntilTickPasses(int32_t tick);
// The last tick read, the readings of a cycle counter between which it holds,
// and what is known of the counter's rate.
struct TickCache {
    int32_t Tick = 0;
    uint64_t From = 0;
    uint64_t Below = 0;             // 0: read the clock
    int64_t AnchorNs = -1;          // the clock reading the next rate is measured from
    uint64_t AnchorAfter = 0;       // the counter just after it
    double Rate = 0, OlderRate = 0; // the last two lower bounds of cycles per nanosecond
};
// The tick now, given the counter read just before: the precise clock is read
// only when the counter cannot rule out that it has reached the next step, and
// then the counter once more just after it.
int32_t CachedTick(TickCache& cache, uint64_t before, uint64_t (*counter)(),
                   int64_t (*preciseElapsedNs)());
