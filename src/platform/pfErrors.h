// Run-time errors and checked integer arithmetic.
//
// Every error of the game is a VbError: a number and a description, plus the
// file it concerns where one is known. Integer arithmetic that leaves its
// target width, a division by zero and an index outside an array raise one
// instead of wrapping round.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

using VbBool = int16_t; // 16-bit Boolean: -1 true, 0 false
constexpr VbBool VbTrue = -1;
constexpr VbBool VbFalse = 0;
inline VbBool ToVbBool(bool b) {
    return b ? VbTrue : VbFalse;
}

// Error numbers of the run-time library.
constexpr int32_t ErrOverflow = 6;
constexpr int32_t ErrSubscript = 9;
constexpr int32_t ErrDivisionByZero = 11;
constexpr int32_t ErrFileNotFound = 53;
constexpr int32_t ErrBadFile = 54;
constexpr int32_t ErrInputPastEnd = 62;
constexpr int32_t ErrPathNotFound = 76;
constexpr int32_t ErrObjectNotSet = 91;

class VbError : public std::runtime_error {
  public:
    VbError(int32_t number, const std::string& description, const std::string& file = "")
        : std::runtime_error(description), Number(number), Description(description), File(file) {}
    int32_t Number;
    std::string Description;
    std::string File;
};

[[noreturn]] void RaiseError(int32_t number, const std::string& description,
                             const std::string& file = "");
[[noreturn]] void RaiseOverflow();
[[noreturn]] void RaiseSubscript();
[[noreturn]] void RaiseDivisionByZero();

// Raises an error with the HRESULT as its number when a platform call failed;
// file names the file the call concerned, where there is one.
void CheckHr(int32_t hr, const char* operation, const std::string& file = "");

// Narrowing of a wider integer, raising Overflow when the value does not fit.
// The checks used for every sprite are inline: a call costs more than they do.
inline int32_t ToInt32(int64_t v) {
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        RaiseOverflow();
    return static_cast<int32_t>(v);
}
int16_t ToInt16(int64_t v);
uint8_t ToByte(int64_t v);

// Checked 32-bit and 16-bit integer operations.
inline int32_t Add32(int32_t a, int32_t b) {
    return ToInt32(int64_t{a} + b);
}
inline int32_t Sub32(int32_t a, int32_t b) {
    return ToInt32(int64_t{a} - b);
}
int32_t Mul32(int32_t a, int32_t b);
int32_t Div32(int32_t a, int32_t b); // integer division, truncated toward zero
int16_t Add16(int16_t a, int16_t b);
int16_t Mul16(int16_t a, int16_t b);
int16_t Sub16(int16_t a, int16_t b);

// A floating value made an integer: rounded to the nearest, ties to even;
// Overflow when the result does not fit (or is not a number).
int32_t RoundToInt32(double v);
int16_t RoundToInt16(double v);

// A double stored as a 32-bit float; Overflow when it does not fit or is not
// a number. An infinite value stays infinite (see ToFiniteSingle).
inline float ToSingle(double v) {
    if (std::isnan(v))
        RaiseOverflow();
    if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max())
        RaiseOverflow();
    return static_cast<float>(v);
}
// The same, but an infinite value is an Overflow too: for results computed
// from finite operands, where infinity means the computation overflowed.
inline float ToFiniteSingle(double v) {
    if (!std::isfinite(v))
        RaiseOverflow();
    return ToSingle(v);
}
// Floating division that raises Division by zero for a zero divisor, Overflow
// for a result that is not a finite 32-bit float.
inline float DivSingle(double a, double b) {
    if (b == 0.0)
        RaiseDivisionByZero();
    return ToFiniteSingle(a / b);
}
