// Checked arithmetic and checked arrays raise errors instead of wrapping.
#include "pfArrays.h"
#include "pfErrors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

// Runs small callables that should fault and compares the number of the VbError each throws with
// the expected one, 0 meaning that nothing was thrown. A second table checks how RoundToInt32
// settles halves. Only VbError is caught here, so any other exception escapes and fails the test.
int32_t ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const VbError& e) {
        return e.Number;
    }
    return 0;
}

} // namespace

TEST(ErrorsTest, FaultsRaiseTheirNumbers) {
    const int32_t Max = std::numeric_limits<int32_t>::max();
    const int32_t Min = std::numeric_limits<int32_t>::min();
    struct Case {
        const char* what;
        // Deferred, so the fault happens inside ErrorOf's try block and not while the table is
        // being built.
        std::function<void()> f;
        int32_t number;
    };
    // Most rows sit one step past a limit: 65536 * 32768 is 2147483648, one above Max, and so is
    // Min / -1. The last row stays exactly on the limits, so a check that fires too early fails
    // too.
    const Case cases[] = {
        {"Add32 overflow", [=] { Add32(Max, 1); }, ErrOverflow},
        {"Add32 underflow", [=] { Add32(Min, -1); }, ErrOverflow},
        {"Sub32", [=] { Sub32(Min, 1); }, ErrOverflow},
        {"Mul32", [] { Mul32(65536, 32768); }, ErrOverflow},
        {"Div32 by zero", [] { Div32(1, 0); }, ErrDivisionByZero},
        {"Div32 Min / -1", [=] { Div32(Min, -1); }, ErrOverflow},
        {"Add16", [] { Add16(32767, 1); }, ErrOverflow},
        {"ToInt16", [] { ToInt16(-32769); }, ErrOverflow},
        {"ToByte 256", [] { ToByte(256); }, ErrOverflow},
        {"ToByte -1", [] { ToByte(-1); }, ErrOverflow},
        {"RoundToInt32 too big", [] { RoundToInt32(2147483647.5); }, ErrOverflow},
        {"RoundToInt32 NaN", [] { RoundToInt32(std::nan("")); }, ErrOverflow},
        {"DivSingle by zero", [] { DivSingle(1.0, 0.0); }, ErrDivisionByZero},
        {"fixed array below", [] { VbArray<int, 1, 5>()(0); }, ErrSubscript},
        {"fixed array above", [] { VbArray<int, 1, 5>()(6); }, ErrSubscript},
        {"empty dynamic array", [] { VbDynArray<int>().UBound(); }, ErrSubscript},
        {"dynamic array past end",
         [] {
             VbDynArray<int> a;
             a.ReDimPreserve(2);
             a(3);
         },
         ErrSubscript},
        {"in range", [=] { Add32(Max - 1, 1), ToByte(255), VbArray<int, 1, 5>()(5); }, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf(c.f), c.number) << c.what;
}

TEST(ErrorsTest, RoundingTiesGoToEven) {
    struct Case {
        double v;
        int32_t want;
    };
    // 2147483646.5 ties down to an even value that still fits, whereas 2147483647.5 above would
    // round to 2147483648 and overflow.
    for (Case c : {Case{2.5, 2}, Case{3.5, 4}, Case{-2.5, -2}, Case{288.0, 288}, Case{0.4999, 0},
                   Case{-0.5, 0}, Case{2147483646.5, 2147483646}})
        EXPECT_EQ(RoundToInt32(c.v), c.want) << c.v;
}
