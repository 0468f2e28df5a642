// The world's digest: what a tape checks its replay against.
#pragma once

#include <cstdint>

// A 64-bit digest of every world variable: the ship, the pools (every field
// of every slot, free or not), the phase, the scores, the frame counts.
uint64_t WorldDigest();
