// Tests only: a stand-in program directory and a fixed clock reading, start
// state and values for the uniform generator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Use this directory instead of the program's own (nullopt returns to the real one).
void SetTestAppPath(std::optional<std::string> dir);
// A fixed clock reading for Randomize (nullopt returns to the clock).
void SetTestClockReading(std::optional<int64_t> reading);
// The generator back to its state at program start.
void TestResetGenerator();
// Values that Rnd returns, in order, before it goes back to the generator (an
// empty list returns to the generator at once).
void SetTestRndValues(std::vector<double> values);
