// The one top-level window and its events (message boxes are pfMessageBox's,
// the key states pfKeyboard's).
#pragma once

#include "pfKeyboard.h"

#include <cstdint>
#include <string>

using HWND = int64_t; // window handle; 0 is no window

// Gives SDL the application's id, the name of its desktop entry, as the X11
// window class and the Wayland app id that docks match with that entry. SDL
// reads it when its video starts, wherever that is, so this comes first.
void NameApplication();

// How the window is shown, set before it is created: its client area a whole
// multiple (1 to MaxWindowScale) of the size asked for, or the whole screen at
// the desktop's own resolution. What is drawn into it keeps its own size.
constexpr int32_t MaxWindowScale = 8;
void SetMainWindowDisplay(int32_t scale, bool fullscreen);

// Creates the window hidden, with a fixed client area (clientWidth x
// clientHeight times the scale) and no resize, minimise or maximise, and
// gives it the game's icon where it can be read. Raises an error when no
// display can be opened.
HWND CreateMainWindow(const std::string& caption, int32_t clientWidth, int32_t clientHeight);
HWND MainWindowHandle(); // 0 when there is no window
// The icon the main window is given.
std::string MainWindowIconPath();
void ShowMainWindow(); // centred on the screen; returns at once
void DestroyMainWindow();

// The window's handled events: the typed character's code, and the close
// request with its cancel flag (left at 0, the window is destroyed).
void SetWindowEventHandlers(void (*keyPress)(int16_t& keyAscii), void (*unload)(int16_t& cancel));

// Processes every pending window event; the only place the handlers run.
// While nobody can see the window (minimised, unmapped or hidden), while
// paused, and in every pass with low power on, it then waits until the tick reaches its next
// step or an event comes, whichever is first: the game's slices run at the
// same ticks, and no frame is drawn that no step could change.
void DoEvents();

// Low power: every DoEvents waits as a hidden window's does. Off by default.
void SetLowPower(bool on);

// When the pause keys may pause: allowed() is asked at each press (a game in
// play). Playing on is always allowed. Without it, nothing pauses.
void SetPauseCondition(bool (*allowed)());
