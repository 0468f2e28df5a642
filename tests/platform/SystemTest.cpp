// The millisecond tick and the clock-seeded generator.
#include "pfSystem.h"
#include "pfSystemTesting.h"
#include "pfTickInternal.h"
#include "pfTickTesting.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {
constexpr int64_t Ms = 1000000; // nanoseconds
}

TEST(TickTest, StartsAt10000AndAdvancesInSixtyFourthsOfASecond) {
    // Above 3000 from the start: stamps of 0 are due at once, and so is a
    // first shot 3000 ms after 0.
    EXPECT_EQ(TickFromElapsed(0), 10000);

    int32_t last = TickFromElapsed(0);
    int changes = 0;
    for (int64_t ns = 0; ns <= 2000 * Ms; ns += Ms / 4) {
        int32_t t = TickFromElapsed(ns);
        ASSERT_GE(t, last) << ns;
        if (t != last) {
            ASSERT_TRUE(t - last == 15 || t - last == 16) << ns << ": " << t - last;
            ++changes;
        }
        last = t;
    }
    EXPECT_EQ(changes, 128);
    EXPECT_EQ(TickFromElapsed(1000 * Ms), 11000);
    EXPECT_EQ(TickFromElapsed(1000 * Ms - 1), 11000 - 16);
    EXPECT_EQ(TickFromElapsed(2000 * Ms), 12000);
}

TEST(TickTest, StopsAtTheLargest32BitValue) {
    const int64_t days = 86400LL * 1000 * Ms;
    EXPECT_EQ(TickFromElapsed(30 * days), INT32_MAX);
    EXPECT_LT(TickFromElapsed(24 * days), INT32_MAX);
}

// On the real clock, a pause stands the tick still and lets it go on from
// the same tick: afterwards it runs behind the clock by the pause, in whole
// steps, and still steps as the clock does.
TEST(TickTest, APauseOnTheRealClockLeavesItsTimeOut) {
    const int32_t stood = GetTickCount();
    HoldTick(true);
    timespec pause{0, 100 * Ms};
    nanosleep(&pause, nullptr);
    EXPECT_EQ(GetTickCount(), stood);
    HoldTick(false);
    const int32_t after = GetTickCount();
    EXPECT_GE(after, stood);
    EXPECT_LE(after, stood + 16) << "no jump: at most the step that came since";
    const int32_t behind = WallTick() - GetTickCount();
    EXPECT_GE(behind, 100 - 16);
    HoldTick(true); // a second pause adds to the first
    nanosleep(&pause, nullptr);
    HoldTick(false);
    EXPECT_GE(WallTick() - GetTickCount(), behind + 100 - 16);
    SetTestTickCount(std::nullopt); // the clock as it was, for the tests after
    EXPECT_EQ(WallTick(), GetTickCount());
}

// One fixed clock reading, so every run checks the same sequence.
TEST(GeneratorTest, ValuesAreUniformInTheUnitInterval) {
    TestResetGenerator();
    SetTestClockReading(12345);
    const int bins = 100;
    const int n = 200000;
    std::vector<int> counts(bins);
    for (int k = 0; k < n; ++k) {
        Randomize();
        double r = Rnd();
        ASSERT_GE(r, 0.0);
        ASSERT_LT(r, 1.0);
        ++counts[static_cast<size_t>(r * bins)];
    }
    double expected = double(n) / bins, chi = 0;
    for (int c : counts)
        chi += (c - expected) * (c - expected) / expected;
    EXPECT_LT(chi, 160.2); // chi-square critical value, 99 degrees of freedom, p = 0.0001
    SetTestClockReading(std::nullopt);
}

namespace {
// A cycle counter and a clock: the clock advances by hand, the counter with it
// at its rate (cycles per clock nanosecond); every third clock read can be held
// up just before or just after it reads the clock. In a suspend the clock
// stands and the counter runs on; the clock that counts suspends runs too.
struct FakeClocks {
    int64_t Ns = 0;
    int64_t AsleepNs = 0;
    double Counter = 1e6;
    double Rate = 3;
    int64_t HeldBeforeNs = 0, HeldAfterNs = 0;
    int Reads = 0;
    bool OnCounter = true; // what the kernel's clock runs on
    void Advance(int64_t ns) {
        Ns += ns;
        Counter += static_cast<double>(ns) * Rate;
    }
    void Suspend(int64_t ns) {
        AsleepNs += ns;
        Counter += static_cast<double>(ns) * Rate;
    }
} Fake;
uint64_t ReadFakeCounter() {
    return static_cast<uint64_t>(Fake.Counter);
}
int64_t ReadFakeClock() {
    bool held = ++Fake.Reads % 3 == 0;
    if (held)
        Fake.Advance(Fake.HeldBeforeNs);
    int64_t now = Fake.Ns;
    if (held)
        Fake.Advance(Fake.HeldAfterNs);
    return now;
}
int64_t ReadFakeClockWithSuspends() {
    return Fake.Ns + Fake.AsleepNs;
}
bool FakeClockRunsOnCounter() {
    return Fake.OnCounter;
}
const TickClocks FakeSources{ReadFakeCounter, ReadFakeClock, ReadFakeClockWithSuspends,
                             FakeClockRunsOnCounter};
constexpr int64_t StepNs = 15625000; // 1/64 s
} // namespace

// Whatever the counter does, the cached tick is the clock's step at some
// moment of the call; the clock is read only near the steps.
TEST(TickTest, TheCachedTickIsTheClocksStep) {
    struct Case {
        const char* What;
        double Rate;
        int64_t HeldBeforeNs, HeldAfterNs;
        void (*Change)(); // made once, 7 ms into a step half-way through
    } cases[] = {
        {"steady", 3, 0, 0, [] {}},
        {"a counter slower than the clock", 0.5, 0, 0, [] {}},
        {"clock reads held up before reading", 3, 5 * Ms, 0, [] {}},
        {"clock reads held up after reading", 3, 0, 5 * Ms, [] {}},
        {"the clock a tenth faster", 3, 0, 0, [] { Fake.Rate /= 1.1; }},
        {"the counter set back", 3, 0, 0, [] { Fake.Counter = 1000; }},
        {"a suspend: the counter runs, the clock stands", 3, 0, 0,
         [] { Fake.Counter += 10e9 * Fake.Rate; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Fake = {};
        Fake.Rate = c.Rate;
        Fake.HeldBeforeNs = c.HeldBeforeNs;
        Fake.HeldAfterNs = c.HeldAfterNs;
        TickCache cache;
        int calls = 0;
        bool changed = false;
        while (Fake.Ns < 1000 * Ms) {
            if (!changed && Fake.Ns >= 507 * Ms) {
                c.Change();
                changed = true;
            }
            int32_t low = TickFromElapsed(Fake.Ns);
            int32_t tick = CachedTick(cache, ReadFakeCounter(), FakeSources);
            ASSERT_GE(tick, low) << Fake.Ns;
            ASSERT_LE(tick, TickFromElapsed(Fake.Ns)) << Fake.Ns;
            ++calls;
            Fake.Advance(Ms / 50);
        }
        if (c.HeldBeforeNs + c.HeldAfterNs == 0) {
            EXPECT_LT(Fake.Reads, calls / 10);
        }
    }
}

// Suspends in quick succession, each with the counter running on while the
// clock stands: the tick never stands still for longer than one step of the
// clock, never runs ahead of it, and goes on from where it stood at each
// suspend, so that after a resume each due slice runs once.
TEST(TickTest, NoSequenceOfSuspendsFreezesTheTick) {
    const int64_t lengthsNs[] = {1000 * Ms, 10000 * Ms, 60000 * Ms};
    const int64_t spacingsNs[] = {2 * Ms, 5 * Ms, 12 * Ms};
    const int counts[] = {2, 6};
    for (int64_t length : lengthsNs)
        for (int64_t spacing : spacingsNs)
            for (int count : counts) {
                SCOPED_TRACE(std::to_string(count) + " suspends of " + std::to_string(length / Ms) +
                             " ms, " + std::to_string(spacing / Ms) + " ms apart");
                Fake = {};
                TickCache cache;
                int64_t lastRightNs = 0, longestFreezeNs = 0;
                int done = 0;
                const int64_t first = 507 * Ms, end = first + count * spacing + 600 * Ms;
                while (Fake.Ns < end) {
                    int32_t low = TickFromElapsed(Fake.Ns);
                    if (done < count && Fake.Ns >= first + done * spacing) {
                        int32_t before = CachedTick(cache, ReadFakeCounter(), FakeSources);
                        Fake.Suspend(length);
                        ++done;
                        int32_t after = CachedTick(cache, ReadFakeCounter(), FakeSources);
                        ASSERT_LE(after - before, 16) << "the tick jumped across a suspend";
                    }
                    int32_t tick = CachedTick(cache, ReadFakeCounter(), FakeSources);
                    ASSERT_LE(tick, TickFromElapsed(Fake.Ns)) << Fake.Ns;
                    if (tick >= low)
                        lastRightNs = Fake.Ns;
                    longestFreezeNs = std::max(longestFreezeNs, Fake.Ns - lastRightNs);
                    Fake.Advance(Ms / 50);
                }
                EXPECT_LE(longestFreezeNs, StepNs) << "the tick stood still";
            }
}

// The kernel can move its clock off the cycle counter at run time, and onto
// it again; the tick follows within about a second. Off the counter it reads
// the clock, right whatever the counter then does (here it stops); on it, it
// spares the clock again.
TEST(TickTest, FollowsTheKernelsClockSourceAtRunTime) {
    struct Case {
        const char* What;
        bool OnCounterFirst;
        bool SparesTheClockAtTheEnd;
    } cases[] = {
        {"the kernel leaves the counter", true, false},
        {"the kernel takes up the counter", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Fake = {};
        Fake.OnCounter = c.OnCounterFirst;
        TickCache cache;
        int callsAtEnd = 0, readsBeforeEnd = 0;
        while (Fake.Ns < 3000 * Ms) {
            if (Fake.Ns == 500 * Ms)
                Fake.OnCounter = !c.OnCounterFirst;
            if (Fake.Ns == 1700 * Ms) {
                if (c.OnCounterFirst)
                    Fake.Rate = 0; // the counter no longer keeps time
                readsBeforeEnd = Fake.Reads;
            }
            int32_t low = TickFromElapsed(Fake.Ns);
            int32_t tick = TickNow(cache, FakeSources);
            ASSERT_GE(tick, low) << Fake.Ns;
            ASSERT_LE(tick, TickFromElapsed(Fake.Ns)) << Fake.Ns;
            if (Fake.Ns >= 1700 * Ms)
                ++callsAtEnd;
            Fake.Advance(Ms / 50);
        }
        int reads = Fake.Reads - readsBeforeEnd;
        if (c.SparesTheClockAtTheEnd)
            EXPECT_LT(reads, callsAtEnd / 10);
        else
            EXPECT_EQ(reads, callsAtEnd);
    }
}

namespace {
int64_t MonotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}
} // namespace

// With every core busy the kernel's cheap clocks fall behind; each tick must
// still be the step of the precise clock at the moment of the call, that is
// between the steps of readings taken just before and just after it. The busy
// threads run at the lowest priority, so tests running beside this one keep
// their share of the processors.
TEST(TickTest, EveryTickIsThePreciseClocksStepUnderLoad) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (unsigned k = 0; k < std::thread::hardware_concurrency() + 4; ++k)
        busy.emplace_back([&stop] {
            setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    const int64_t origin = TickOriginNs();
    const int32_t end = GetTickCount() + 2000;
    int64_t calls = 0, wrong = 0;
    std::string first;
    for (int32_t tick = 0; tick < end; ++calls) {
        int64_t before = MonotonicNs();
        tick = GetTickCount();
        int64_t after = MonotonicNs();
        int32_t low = TickFromElapsed(before - origin), high = TickFromElapsed(after - origin);
        if ((tick < low || tick > high) && wrong++ == 0)
            first = std::to_string(tick) + " between " + std::to_string(low) + " and " +
                    std::to_string(high) + ", " + std::to_string(before - origin) + " ns";
    }
    stop = true;
    for (std::thread& t : busy)
        t.join();
    EXPECT_EQ(wrong, 0) << "of " << calls << " calls; the first: " << first;
}
