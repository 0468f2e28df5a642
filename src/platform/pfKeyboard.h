// The keyboard as the game reads it: the state of each virtual key.
#pragma once

#include <cstdint>

// The state of a virtual key as of the events processed so far: negative
// (high bit set) while held, by a key or by a gamepad; bit 0 is the toggle
// state. The arrow keys hold W, A, S and D.
int16_t GetKeyState(int32_t virtualKey);
