// The random integers behind every spawn: ranges and distributions.
#include "GameTestSupport.h"

#include "modBackground.h"

#include <cmath>
#include <functional>
#include <map>
#include <set>

using namespace gt;

namespace {

// Upper critical value of the chi-square distribution with df degrees of
// freedom at p = 0.0001 (Wilson-Hilferty; exact to a fraction of a percent
// for the degrees of freedom used here).
double ChiSquareCritical(int df) {
    const double z = 3.7190; // standard normal quantile at 1 - 0.0001
    double k = df;
    double t = 1.0 - 2.0 / (9.0 * k) + z * std::sqrt(2.0 / (9.0 * k));
    return k * t * t * t;
}

double ChiSquare(const std::map<int32_t, int64_t>& counts,
                 const std::map<int32_t, double>& expectedShare, int64_t n) {
    double chi = 0;
    for (const auto& [value, share] : expectedShare) {
        auto it = counts.find(value);
        double observed = it == counts.end() ? 0.0 : static_cast<double>(it->second);
        double expected = share * static_cast<double>(n);
        chi += (observed - expected) * (observed - expected) / expected;
    }
    return chi;
}

} // namespace

// The fixture fixes the clock reading, so the statistical checks below see
// the same sequence on every run.
class RandomRangeTest : public WorldTest {};

TEST_F(RandomRangeTest, CallsOfTheGameGiveUniformValues) {
    struct Case {
        int32_t min, max, lo, hi;
    };
    const Case cases[] = {{0, 640, 0, 639}, {0, 200, 0, 199}, {1, 3, 1, 3},
                          {0, 576, 0, 575}, {1, 5, 1, 5},     {0, 2, 0, 1}};
    for (const Case& c : cases) {
        int32_t values = c.hi - c.lo + 1;
        int64_t n = std::max<int64_t>(20000, int64_t{values} * 200);
        std::map<int32_t, int64_t> counts;
        for (int64_t k = 0; k < n; ++k) {
            int32_t v = RandomRange(c.min, c.max);
            ASSERT_GE(v, c.lo) << c.min << ".." << c.max;
            ASSERT_LE(v, c.hi) << c.min << ".." << c.max;
            ++counts[v];
        }
        std::map<int32_t, double> share;
        for (int32_t v = c.lo; v <= c.hi; ++v)
            share[v] = 1.0 / values;
        EXPECT_LT(ChiSquare(counts, share, n), ChiSquareCritical(values - 1))
            << c.min << ".." << c.max;
    }
}

// 500 to 2999 each with 1/3000, and 3000 with 1/6: every value past the
// range is clamped onto 3000.
TEST_F(RandomRangeTest, FireDelayFavoursItsMaximum) {
    const int64_t n = 300000;
    std::map<int32_t, int64_t> counts; // 500-value groups of 250, and 3000 alone
    for (int64_t k = 0; k < n; ++k) {
        int32_t v = RandomRange(500, 3000);
        ASSERT_GE(v, 500);
        ASSERT_LE(v, 3000);
        ++counts[v == 3000 ? 3000 : 500 + (v - 500) / 250 * 250];
    }
    std::map<int32_t, double> share;
    for (int32_t g = 500; g < 3000; g += 250)
        share[g] = 250.0 / 3000.0;
    share[3000] = 1.0 / 6.0;
    EXPECT_LT(ChiSquare(counts, share, n), ChiSquareCritical(10));
}

TEST_F(RandomRangeTest, FormulaAtTheEdgesOfTheDraw) {
    struct Case {
        double r;
        int32_t min, max, want;
    };
    const Case cases[] = {
        {0.0, 0, 640, 0},          {0.999999, 0, 640, 639},   {0.0, 500, 3000, 500},
        {0.8333, 500, 3000, 2999}, {0.8334, 500, 3000, 3000}, {0.999999, 500, 3000, 3000},
        {0.5, -10, -4, -10}, // floor(-2) - 10 = -12 clamps up to Min
        {0.1, 3, -6, -6},    // below Min, so Min; then above Max, so Max
        {0.999999, 5, 3, 3}, // the upper clamp comes last
        {0.999999, 7, 7, 7},
    };
    for (const Case& c : cases) {
        SetTestRndValues({c.r});
        EXPECT_EQ(RandomRange(c.min, c.max), c.want) << c.r << " " << c.min << ".." << c.max;
    }
}

// Every call reseeds from the clock: the reading of each call enters the
// values that follow it.
TEST_F(RandomRangeTest, EveryCallReseedsFromTheClock) {
    auto run = [](int64_t first, int64_t second) {
        TestResetGenerator();
        std::vector<int32_t> v;
        SetTestClockReading(first);
        for (int k = 0; k < 20; ++k)
            v.push_back(RandomRange(0, 640));
        SetTestClockReading(second);
        for (int k = 0; k < 20; ++k)
            v.push_back(RandomRange(0, 640));
        return v;
    };
    std::vector<int32_t> again = run(5, 5);
    EXPECT_EQ(run(5, 5), again);
    EXPECT_NE(run(6, 6), again);
    std::vector<int32_t> later = run(5, 6);
    EXPECT_TRUE(std::equal(again.begin(), again.begin() + 20, later.begin()));
    EXPECT_FALSE(std::equal(again.begin() + 20, again.end(), later.begin() + 20));
}

// Reseeding with an unchanged reading carries the sequence on, or the stars
// and enemies spawned in one step would all coincide.
TEST_F(RandomRangeTest, ValuesVaryWithinOneClockReading) {
    struct Case {
        const char* what;
        std::function<std::set<int32_t>()> draw;
        size_t atLeast;
    };
    const Case cases[] = {
        {"600 draws from 0..639",
         [] {
             std::set<int32_t> seen;
             for (int k = 0; k < 600; ++k)
                 seen.insert(RandomRange(0, 640));
             return seen;
         },
         350},
        {"star places of the first star step",
         [] {
             std::set<int32_t> seen;
             UpdateStars();
             for (int32_t i = 1; i <= 200; ++i)
                 seen.insert(Stars(i).X);
             return seen;
         },
         150},
    };
    for (const Case& c : cases) {
        for (int64_t reading : {0LL, 1LL, 987654321LL}) {
            ResetWorld();
            SetTestClockReading(reading);
            EXPECT_GT(c.draw().size(), c.atLeast) << c.what << ", reading " << reading;
        }
    }
}
