// Raising the game's errors: failed platform calls and checked integer conversions.
#include "pfErrors.h"

#include <cmath>
#include <cstdio>
#include <limits>

// Turns failures into VbError exceptions and checks integers before narrowing them. The arithmetic
// helpers compute in 64 bits, where the result is exact, and then narrow it through a check that
// raises Overflow. The raising helpers end here and never return, so code after a failed check
// does not run.
void RaiseError(int32_t number, const std::string& description, const std::string& file) {
    throw VbError(number, description, file);
}

void RaiseOverflow() {
    RaiseError(ErrOverflow, "Overflow");
}
void RaiseSubscript() {
    RaiseError(ErrSubscript, "Subscript out of range");
}
void RaiseDivisionByZero() {
    RaiseError(ErrDivisionByZero, "Division by zero");
}

void CheckHr(int32_t hr, const char* operation, const std::string& file) {
    // Only negative results are failures; zero and positive codes pass.
    if (hr < 0) {
        char text[128];
        std::snprintf(text, sizeof text, "%s failed (error 0x%08X)", operation,
                      static_cast<uint32_t>(hr));
        RaiseError(hr, text, file);
    }
}

int16_t ToInt16(int64_t v) {
    if (v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max())
        RaiseOverflow();
    return static_cast<int16_t>(v);
}

uint8_t ToByte(int64_t v) {
    if (v < 0 || v > 255)
        RaiseOverflow();
    return static_cast<uint8_t>(v);
}

int32_t Mul32(int32_t a, int32_t b) {
    return ToInt32(int64_t{a} * b);
}
int32_t Div32(int32_t a, int32_t b) {
    if (b == 0)
        RaiseDivisionByZero();
    // Widening matters for -2147483648 / -1: the quotient 2147483648 raises Overflow instead of
    // being undefined in 32 bits.
    return ToInt32(int64_t{a} / b);
}
int16_t Add16(int16_t a, int16_t b) {
    return ToInt16(int64_t{a} + b);
}
int16_t Sub16(int16_t a, int16_t b) {
    return ToInt16(int64_t{a} - b);
}
int16_t Mul16(int16_t a, int16_t b) {
    return ToInt16(int64_t{a} * b);
}

static int64_t RoundHalfEven(double v, double lo, double hi) {
    // The half on either side admits values that may still round into range: for 16 bits, 32767.4
    // becomes 32767, while 32767.5 rounds to 32768 and fails the second check.
    if (!(v >= lo - 0.5 && v <= hi + 0.5)) // also catches NaN
        RaiseOverflow();
    double r = std::nearbyint(v); // the default rounding mode is to nearest, ties to even
    if (r < lo || r > hi)
        RaiseOverflow();
    return static_cast<int64_t>(r);
}

int32_t RoundToInt32(double v) {
    return static_cast<int32_t>(RoundHalfEven(v, -2147483648.0, 2147483647.0));
}
int16_t RoundToInt16(double v) {
    return static_cast<int16_t>(RoundHalfEven(v, -32768.0, 32767.0));
}
