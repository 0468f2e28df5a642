// The main window: its handle (the window is created hidden on first use),
// showing it, and its two handled events.
#pragma once

#include "pfWindow.h"

#include <cstdint>

HWND frmMain_hWnd();
void frmMain_Show();
void Form_KeyPress(int16_t& KeyAscii);
void Form_Unload(int16_t& Cancel);
