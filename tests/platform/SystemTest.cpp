// The millisecond tick and the clock-seeded generator.
#include "pfSystem.h"

#include <gtest/gtest.h>

#include <cmath>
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
int64_t FakePrecise = 0;
int PreciseReads = 0;
int64_t ReadFakePrecise() {
    ++PreciseReads;
    return FakePrecise;
}
} // namespace

// A coarse reading up to lag behind the precise clock never yields a tick
// other than the precise one; the precise clock is read only near the steps.
TEST(TickTest, TheCachedTickIsAlwaysThePreciseOne) {
    for (int64_t lag : {int64_t{-1}, 0 * Ms, 4 * Ms, 11 * Ms}) {
        SCOPED_TRACE(lag);
        TickCache cache;
        PreciseReads = 0;
        int calls = 0;
        for (FakePrecise = 0; FakePrecise < 500 * Ms; FakePrecise += Ms / 8) {
            for (int64_t behind : {lag, lag / 2, int64_t{0}}) {
                int64_t coarse = FakePrecise - std::max<int64_t>(behind, 0);
                ASSERT_EQ(CachedTick(cache, coarse, lag, ReadFakePrecise),
                          TickFromElapsed(FakePrecise))
                    << FakePrecise;
                ++calls;
            }
        }
        if (lag < 0)
            EXPECT_EQ(PreciseReads, calls);
        else
            EXPECT_LT(PreciseReads, calls * 9 / 10);
    }
}
