// The millisecond tick: the precise clock in 1/64 s steps, read through a
// cache on the processor's cycle counter where the kernel's clock runs on it.
#include "pfTickInternal.h"
#include "pfTickTesting.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace {

int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

const int64_t ProgramStart = MonotonicNs();

constexpr int32_t TickStart = 10000;

std::optional<int32_t> TestTick;

constexpr int64_t TickPeriodNs = 15625000; // 1/64 s
// Rates are measured over at least this much of the clock.
constexpr int64_t RateSpanNs = 1000000;
// Room before a step for a counter that differs between processors or is read
// a little out of order.
constexpr int64_t StepMarginNs = 50000;

// The processor's cycle counter, where the kernel keeps its clock by it
// (otherwise 0, and the tick always reads the clock).
#if defined(__x86_64__)
bool ClockRunsOnCounter() {
    std::ifstream in("/sys/devices/system/clocksource/clocksource0/current_clocksource");
    std::string name;
    return in >> name && name == "tsc";
}
uint64_t ReadCounter() {
    return __rdtsc();
}
#else
bool ClockRunsOnCounter() {
    return false;
}
uint64_t ReadCounter() {
    return 0;
}
#endif

const bool UseCounter = ClockRunsOnCounter();
TickCache Cache;

// A new lower bound of the counter's cycles per clock nanosecond, from the
// last anchor to this reading, once they lie far enough apart; this reading
// then becomes the anchor. The counter was read before and after the clock.
void MeasureRate(TickCache& cache, uint64_t before, int64_t now, uint64_t after) {
    if (cache.AnchorNs >= 0 && now - cache.AnchorNs < RateSpanNs)
        return;
    if (cache.AnchorNs >= 0) {
        cache.OlderRate = cache.Rate;
        cache.Rate = before > cache.AnchorAfter // else the counter went back: no bound
                         ? static_cast<double>(before - cache.AnchorAfter) /
                               static_cast<double>(now - cache.AnchorNs)
                         : 0;
    }
    cache.AnchorNs = now;
    cache.AnchorAfter = after;
}

// The tick from the clock, and the counter readings between which it holds.
int32_t ReadTick(TickCache& cache, uint64_t before, uint64_t (*counter)(),
                 int64_t (*preciseElapsedNs)()) {
    int64_t now = preciseElapsedNs();
    uint64_t after = counter();
    cache.Tick = TickFromElapsed(now);
    cache.Below = 0;
    MeasureRate(cache, before, now, after);
    // The smaller of the last two bounds: a suspend, in which the counter may
    // run while the clock stands, makes one bound too large, never two.
    double rate = std::min(cache.Rate, cache.OlderRate);
    int64_t toStep = (now / TickPeriodNs + 1) * TickPeriodNs - now;
    // An eighth of the way to the step is left for the clock running faster
    // than the counter's measured rate says (the kernel slews it).
    int64_t safeNs = toStep - toStep / 8 - StepMarginNs;
    if (rate > 0 && safeNs > 0) {
        // The clock was read after the counter showed before, so when the
        // counter shows x the clock is at most now + (x - before) / rate.
        cache.From = before;
        cache.Below = before + static_cast<uint64_t>(static_cast<double>(safeNs) * rate);
    }
    return cache.Tick;
}

} // namespace

int64_t ElapsedNs() {
    return MonotonicNs() - ProgramStart;
}

int32_t TickFromElapsed(int64_t elapsedNs) {
    // Whole 1/64 s periods since start, shown in milliseconds.
    int64_t periods = elapsedNs / TickPeriodNs;
    int64_t ms = TickStart + periods * 1000 / 64;
    // The tick would pass 2^31 - 1 only after about 24 days of play; it stops there.
    return ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
}

int32_t NextTickStep(int32_t tick) {
    if (tick < TickStart)
        return TickStart;
    // Step k shows TickStart + k * 1000 / 64, rounded down.
    int64_t k = (static_cast<int64_t>(tick) - TickStart) * 64 / 1000 + 1;
    while (TickStart + k * 1000 / 64 <= tick)
        ++k;
    int64_t ms = TickStart + k * 1000 / 64;
    return ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
}

int64_t NsUntilTickPasses(int32_t tick) {
    if (tick == INT32_MAX)
        return 0; // where the tick stops: no step comes any more
    if (TestTick) {
        if (*TestTick <= tick)
            TestTick = NextTickStep(tick);
        return 0;
    }
    // The step's start on the precise clock: the first period whose tick is past.
    int64_t periods = (static_cast<int64_t>(NextTickStep(tick)) - TickStart) * 64 / 1000;
    while (TickFromElapsed(periods * TickPeriodNs) <= tick)
        ++periods;
    return std::max<int64_t>(0, periods * TickPeriodNs - ElapsedNs());
}

int32_t CachedTick(TickCache& cache, uint64_t before, uint64_t (*counter)(),
                   int64_t (*preciseElapsedNs)()) {
    if (before >= cache.From && before < cache.Below)
        return cache.Tick; // the clock cannot have reached the next step yet
    return ReadTick(cache, before, counter, preciseElapsedNs);
}

int32_t GetTickCount() {
    if (TestTick)
        return *TestTick;
    // The game reads the tick for every sprite, and the clock costs more than
    // drawing a small one; the cycle counter costs less than half as much.
    if (!UseCounter)
        return TickFromElapsed(ElapsedNs());
    return CachedTick(Cache, ReadCounter(), ReadCounter, ElapsedNs);
}

int64_t TickOriginNs() {
    return ProgramStart;
}

void SetTestTickCount(std::optional<int32_t> tick) {
    TestTick = tick;
}
