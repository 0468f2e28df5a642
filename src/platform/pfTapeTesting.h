// Tests only: a replay that goes out of step is noted, not ended.
#pragma once

#include <cstdint>
#include <optional>

// On: a replay out of step goes on, and the time into the tape where it first
// left it is kept.
void SetTestTapeKeepsGoing(bool on);
std::optional<uint32_t> TestTapeOutOfStepMs();
