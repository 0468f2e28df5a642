// Inside the platform layer only: the SDL window behind a window handle, and
// the display as the message box needs it.
#pragma once

#include "pfWindow.h"

#include <string>

struct SDL_Window;

SDL_Window* SdlWindowFromHandle(HWND hwnd); // nullptr when the handle names no window
// Whether the window is minimised (the device treats that as lost).
bool MainWindowMinimised();
// Whether nobody can see the window: minimised, not shown (unmapped), or
// asked for no frames by its Wayland compositor.
bool MainWindowUnseen();
// The main window's SDL window; nullptr when there is none.
SDL_Window* MainSdlWindow();
// Opens SDL's video for a message box unless it is open already; whether it is.
bool OpenDisplayForMessageBox();
// Says once, on standard error, which display could not be opened and why
// (reason: SDL's); the device's message that follows does not say.
void TellNoDisplay(const std::string& reason);
