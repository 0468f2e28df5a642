// Tests only: a fixed millisecond tick in place of the clock.
#pragma once

#include <cstdint>
#include <optional>

// A fixed tick instead of the clock (nullopt returns to the clock). A pass
// that waits for the clock's next step (a hidden window, low power) moves it
// on to that step instead of waiting: the simulated clock. Under it the
// pause leaves out the test tick's own time; nullopt also ends any pause and
// forgets the time paused.
void SetTestTickCount(std::optional<int32_t> tick);
