// Process services: the program's directory, files, memory copy and the
// clock-seeded uniform random generator; the millisecond tick comes with pfTick.h.
#pragma once

#include "pfTick.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The program's own directory (links resolved), without a trailing slash.
std::string AppPath();

// True when an existing regular file stands at exactly this path.
bool RegularFileExists(const std::string& path);

// Which file a path names, and as it was: a file replaced or written since
// differs in one of these.
struct FileIdentity {
    uint64_t Device = 0, Inode = 0, Size = 0;
    int64_t ModifiedNs = 0;
    bool operator==(const FileIdentity&) const = default;
};
// The identity of the file at path now; false when there is none.
bool IdentifyFile(const std::string& path, FileIdentity& identity);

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
