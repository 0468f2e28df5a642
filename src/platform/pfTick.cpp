// The millisecond tick: the precise clock in 1/64 s steps, read through a
// cache on the processor's cycle counter where the kernel's clock runs on it.
#include "pfTapeReader.h"
#include "pfTapeWriter.h"
#include "pfTickInternal.h"
#include "pfTickTesting.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace {

int64_t ClockNs(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

const int64_t ProgramStart = ClockNs(CLOCK_MONOTONIC);
const int64_t ProgramStartWithSuspends = ClockNs(CLOCK_BOOTTIME);

constexpr int32_t TickStart = 10000;

std::optional<int32_t> TestTick;

// The game's clock stands still while the game is paused, and goes on from
// the same tick after: it runs behind the precise clock by the time paused,
// in whole steps, so that it steps with it.
bool Paused = false;
int32_t PausedTick = 0;   // what it reads while paused
int64_t PausedPeriod = 0; // the step it stands in, on the clock behind by PausedNs
int64_t PausedNs = 0;     // a whole number of steps
int32_t TestPausedMs = 0; // under a test tick, the milliseconds paused
int32_t TestPausedFrom = 0;

// A tape that records or replays the tick readings.
bool TickTaped = false;

// A test tick, the pause or a tape: GetTickCount's one branch off the
// clock's fast path.
bool TickHooked = false;

void UpdateHook() {
    TickHooked = Paused || TestTick.has_value() || TickTaped;
}

constexpr int64_t TickPeriodNs = 15625000; // 1/64 s
// Rates are measured over at least this much of the clock.
constexpr int64_t RateSpanNs = 1000000;
// Room before a step for a counter that differs between processors or is read
// a little out of order.
constexpr int64_t StepMarginNs = 50000;

// How often the tick looks again at what the kernel's clock runs on: the
// kernel can leave the counter at run time (and take it up again).
constexpr int64_t SourceCheckPeriodNs = 1000000000;

// The processor's cycle counter, where the kernel keeps its clock by it
// (otherwise 0, and the tick always reads the clock).
#if defined(__x86_64__)
bool ClockRunsOnCounter() {
    int fd = open("/sys/devices/system/clocksource/clocksource0/current_clocksource",
                  O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char name[8] = {};
    ssize_t n = read(fd, name, sizeof name);
    close(fd);
    return n == 4 && std::memcmp(name, "tsc\n", 4) == 0;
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

// The game's clock: the precise one less the time paused.
int64_t GameElapsedNs() {
    return ElapsedNs() - PausedNs;
}

constexpr TickClocks Clocks{ReadCounter, GameElapsedNs, ElapsedWithSuspendsNs, ClockRunsOnCounter};
TickCache Cache;

// Looks at what the kernel's clock runs on. A change starts the cache afresh:
// no rate measured before it is trusted after it.
void CheckSource(TickCache& cache, int64_t now, const TickClocks& clocks) {
    bool counting = clocks.ClockRunsOnCounter();
    if (counting != cache.Counting) {
        cache = TickCache{};
        cache.Counting = counting;
    }
    cache.SourceCheckNs = now + SourceCheckPeriodNs;
}

// A new lower bound of the counter's cycles per nanosecond, from the last
// anchor to this reading, once they lie far enough apart; this reading then
// becomes the anchor. The counter was read before the clocks and after them.
// The span is measured on the clock that counts suspends, so a counter that
// runs on through a suspend makes the bound no larger.
void MeasureRate(TickCache& cache, uint64_t before, int64_t now, int64_t withSuspends,
                 uint64_t after) {
    if (cache.AnchorNs >= 0) {
        int64_t span = withSuspends - cache.AnchorWithSuspendsNs;
        cache.OlderRate = cache.Rate;
        cache.Rate =
            before > cache.AnchorAfter && span > 0 // else no bound
                ? static_cast<double>(before - cache.AnchorAfter) / static_cast<double>(span)
                : 0;
    }
    cache.AnchorNs = now;
    cache.AnchorWithSuspendsNs = withSuspends;
    cache.AnchorAfter = after;
}

} // namespace

int64_t ElapsedNs() {
    return ClockNs(CLOCK_MONOTONIC) - ProgramStart;
}

int64_t ElapsedWithSuspendsNs() {
    return ClockNs(CLOCK_BOOTTIME) - ProgramStartWithSuspends;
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

int32_t ReadTick(TickCache& cache, uint64_t before, const TickClocks& clocks) {
    int64_t now = clocks.ElapsedNs();
    if (now >= cache.SourceCheckNs) {
        CheckSource(cache, now, clocks);
        if (!cache.Counting)
            return TickFromElapsed(now);
    }
    cache.Tick = TickFromElapsed(now);
    cache.Below = 0;
    // The clock that counts suspends is read only for a new rate, between the
    // precise clock and the counter after it.
    bool measure = cache.AnchorNs < 0 || now - cache.AnchorNs >= RateSpanNs;
    int64_t withSuspends = measure ? clocks.ElapsedWithSuspendsNs() : 0;
    uint64_t after = clocks.Counter();
    if (measure)
        MeasureRate(cache, before, now, withSuspends, after);
    // The smaller of the last two bounds: a counter that jumps ahead for any
    // other reason makes one bound too large, never two.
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

int32_t ClockTick(TickCache& cache, const TickClocks& clocks) {
    int64_t now = clocks.ElapsedNs();
    if (now >= cache.SourceCheckNs)
        CheckSource(cache, now, clocks);
    return TickFromElapsed(now);
}

// The tick while paused or under a test tick, or the clock's.
int32_t UntapedTick() {
    if (Paused)
        return PausedTick;
    if (TestTick)
        return *TestTick - TestPausedMs;
    return TickNow(Cache, Clocks);
}

// The tick off the fast path: a replay's from its tape, the others as they
// are, a recording keeping each reading.
int32_t HookedTick() {
    if (TickTaped && Replaying())
        return ReplayTick();
    const int32_t tick = UntapedTick();
    if (TickTaped && Recording())
        RecordTick(tick);
    return tick;
}

int32_t GetTickCount() {
    if (TickHooked)
        return HookedTick();
    // The game reads the tick for every sprite, and the clock costs more than
    // drawing a small one; the cycle counter costs less than half as much.
    return TickNow(Cache, Clocks);
}

int32_t WallTick() {
    return TestTick ? *TestTick : TickFromElapsed(ElapsedNs());
}

void HoldTick(bool held) {
    if (held == Paused)
        return;
    if (held) {
        PausedTick = GetTickCount();
        PausedPeriod = GameElapsedNs() / TickPeriodNs;
        TestPausedFrom = TestTick ? *TestTick : 0;
    } else if (TestTick) {
        TestPausedMs += *TestTick - TestPausedFrom;
    } else {
        // Behind by whole steps, the clock stands in the step it was paused in.
        PausedNs = (ElapsedNs() / TickPeriodNs - PausedPeriod) * TickPeriodNs;
        Cache = TickCache{};
    }
    Paused = held;
    UpdateHook();
}

bool TickHeld() {
    return Paused;
}

int64_t TickOriginNs() {
    return ProgramStart;
}

void SetTestTickCount(std::optional<int32_t> tick) {
    TestTick = tick;
    if (!tick) {
        TestPausedMs = 0;
        PausedNs = 0;
        Paused = false;
        Cache = TickCache{};
    }
    UpdateHook();
}

void TickThroughTape(bool on) {
    TickTaped = on;
    UpdateHook();
}
