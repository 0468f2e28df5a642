// Process services: the millisecond tick, the program's directory, files,
// memory copy and the clock-seeded uniform random generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The millisecond tick. It counts from a fixed start value of 10000 at program
// start and advances in steps of 1/64 s (15 or 16 ms), like the standard
// system timer the game was tuned on, so its 5 ms slices run 64 times a second.
int32_t GetTickCount();
// Tests: a fixed tick instead of the clock (nullopt returns to the clock).
void SetTestTickCount(std::optional<int32_t> tick);
// The real tick as a function of nanoseconds since program start.
int32_t TickFromElapsed(int64_t elapsedNs);
// The last tick read and when (in nanoseconds since start) the next step is due.
struct TickCache {
    int32_t Tick = 0;
    int64_t NextStepNs = 0; // 0: nothing read yet
};
// The tick now, given a reading of a cheap clock that is behind the precise
// one by at most lagNs (negative: no such clock): the precise clock is only
// read when the step may have been reached.
int32_t CachedTick(TickCache& cache, int64_t coarseElapsedNs, int64_t lagNs,
                   int64_t (*preciseElapsedNs)());

// The program's own directory (links resolved), without a trailing slash.
std::string AppPath();
// Tests: use this directory instead (nullopt returns to the real one).
void SetTestAppPath(std::optional<std::string> dir);

// True when an existing regular file stands at exactly this path.
bool RegularFileExists(const std::string& path);

// Reads at most maxBytes of a file from its start. Returns false when the file
// cannot be read, with the system's reason in reason when given; then out is
// empty.
bool ReadBinaryFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& out,
                    std::string* reason = nullptr);

// Copies count bytes from source to destination.
void RtlMoveMemory(void* destination, const void* source, size_t count);

// Reseeds the uniform generator from the clock. The clock reading is mixed
// into the generator's state, so a reseed with an unchanged reading carries
// the sequence on instead of restarting it.
void Randomize();
// The next uniform value in [0, 1).
double Rnd();
// Tests: a fixed clock reading for Randomize (nullopt returns to the clock).
void SetTestClockReading(std::optional<int64_t> reading);
// Tests: the generator back to its state at program start.
void TestResetGenerator();
// Tests: values that Rnd returns, in order, before it goes back to the
// generator (an empty list returns to the generator at once).
void SetTestRndValues(std::vector<double> values);
