// Inside the platform layer only: the SDL window behind a window handle.
#pragma once

#include "pfWindow.h"

struct SDL_Window;

SDL_Window* SdlWindowFromHandle(HWND hwnd); // nullptr when the handle names no window
// Whether the window is minimised (the device treats that as lost).
bool MainWindowMinimised();
