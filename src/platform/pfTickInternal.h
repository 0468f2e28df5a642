// Inside the platform layer only: the precise clock behind the tick and the
// cycle-counter cache that spares reading it.
#pragma once

#include "pfTick.h"

#include <cstdint>

// The precise clock's reading (CLOCK_MONOTONIC, in nanoseconds) at program
// start, where the tick is 10000.
int64_t TickOriginNs();
// Nanoseconds of the precise clock since program start. It stands while the
// machine is suspended.
int64_t ElapsedNs();
// Nanoseconds since program start counting the time suspended too
// (CLOCK_BOOTTIME).
int64_t ElapsedWithSuspendsNs();
// The tick of the clock behind the game's, which never stands still: as
// GetTickCount reads until the first pause.
int32_t WallTick();
// Pauses the game's clock (GetTickCount then stands still) or lets it go on
// from the same tick, as if no time had passed.
void HoldTick(bool held);
bool TickHeld();
// On while a tape records or replays the tick readings.
void TickThroughTape(bool on);
// The real tick as a function of nanoseconds since program start.
int32_t TickFromElapsed(int64_t elapsedNs);
// The first value after tick that the tick takes at one of its steps.
int32_t NextTickStep(int32_t tick);
// Nanoseconds until the tick passes tick: 0 once it has, and at once under a
// fixed test tick, which this moves on to its next step instead.
int64_t NsUntilTickPasses(int32_t tick);

// What the tick is read from: the cycle counter, the precise clock, the clock
// that counts suspends, and whether the kernel keeps its clock by the counter.
struct TickClocks {
    uint64_t (*Counter)();
    int64_t (*ElapsedNs)();
    int64_t (*ElapsedWithSuspendsNs)();
    bool (*ClockRunsOnCounter)();
};

// The last tick read, the readings of a cycle counter between which it holds,
// and what is known of the counter's rate.
struct TickCache {
    int32_t Tick = 0;
    uint64_t From = 0;
    uint64_t Below = 0;               // 0: read the clock
    bool Counting = false;            // whether the counter is used at all
    int64_t SourceCheckNs = 0;        // when to look again what the kernel's clock runs on
    int64_t AnchorNs = -1;            // the clock reading the next rate is measured from
    int64_t AnchorWithSuspendsNs = 0; // the clock counting suspends, read with it
    uint64_t AnchorAfter = 0;         // the counter just after both
    double Rate = 0, OlderRate = 0;   // the last two lower bounds of cycles per nanosecond
};

// The tick read from the clock, and the counter readings between which it
// holds; the counter was read just before.
int32_t ReadTick(TickCache& cache, uint64_t before, const TickClocks& clocks);
// The tick straight from the clock, while the kernel's clock is not on the counter.
int32_t ClockTick(TickCache& cache, const TickClocks& clocks);

// The tick now, given the counter read just before: the precise clock is read
// only when the counter cannot rule out that it has reached the next step, and
// then the counter once more just after it.
inline int32_t CachedTick(TickCache& cache, uint64_t before, const TickClocks& clocks) {
    if (before >= cache.From && before < cache.Below)
        return cache.Tick; // the clock cannot have reached the next step yet
    return ReadTick(cache, before, clocks);
}
// The tick now: through the counter while the kernel's clock runs on it, from
// the clock otherwise. Which it is is looked at again once a second.
inline int32_t TickNow(TickCache& cache, const TickClocks& clocks) {
    if (cache.Counting)
        return CachedTick(cache, clocks.Counter(), clocks);
    return ClockTick(cache, clocks);
}
