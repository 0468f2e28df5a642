// Tests only: window events delivered by hand and key states set directly.
#pragma once

#include <cstdint>

union SDL_Event;

// Events delivered at the next DoEvents, key states set at once.
void TestPostKeyPress(int16_t code);
void TestPostClose();
// A key held or let go at the next DoEvents, as a key event is.
void TestPostKeyState(int32_t virtualKey, bool held);
void TestSetKeyState(int32_t virtualKey, bool held, bool toggled = false);
void TestResetWindowState();
// Handles one event as DoEvents handles those it takes from SDL's queue, for
// events SDL cannot queue (sdl2-compat refuses pushed text input).
void TestHandleEvent(const SDL_Event& e);
