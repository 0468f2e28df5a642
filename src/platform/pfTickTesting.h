// Tests only: a fixed millisecond tick in place of the clock.
#pragma once

#include <cstdint>
#include <optional>

// A fixed tick instead of the clock (nullopt returns to the clock).
void SetTestTickCount(std::optional<int32_t> tick);
