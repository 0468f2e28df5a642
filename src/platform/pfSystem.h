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
// Each value is the step that the precise clock has reached at the call.
int32_t GetTickCount();
// The precise clock's reading (CLOCK_MONOTONIC, in nanoseconds) at program
// start, where the tick is 10000.
int64_t TickOriginNs();
// Tests: a fixed tick instead of the clock (nullopt returns to the clock).
void SetTestTickCount(std::optional<int32_t> tick);
// The real tick as a function of nanoseconds since program start.
int32_t TickFromElapsed(int64_t elapsedNs);
// The last tick read, the readings of a cycle counter between which it holds,
// and what is known of the counter's rate.
struct TickCache {
    int32_t Tick = 0;
    uint64_t From = 0;
    uint64_t Below = 0;             // 0: read the clock
    int64_t AnchorNs = -1;          // the clock reading the next rate is measured from
    uint64_t AnchorAfter = 0;       // the counter just after it
    double Rate = 0, OlderRate = 0; // the last two lower bounds of cycles per nanosecond
};
// The tick now, given the counter read just before: the precise clock is read
// only when the counter cannot rule out that it has reached the next step, and
// then the counter once more just after it.
int32_t CachedTick(TickCache& cache, uint64_t before, uint64_t (*counter)(),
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
