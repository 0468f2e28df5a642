// Inside the platform layer only: the SDL window behind a window handle.
#pragma once

#include "pfWindow.h"

struct SDL_Window;
union SDL_Event;

SDL_Window* SdlWindowFromHandle(HWND hwnd); // nullptr when the handle names no window
// Whether the window is minimised (the device treats that as lost).
bool MainWindowMinimised();
// Asks the window manager for a frame with border, title and system menu that
// offers moving and closing only: no minimise, no maximise, no resizing. SDL's
// own hints on X11 only fix the size, so window managers would still draw a
// minimise button. Window systems without such a hint (Wayland) keep their
// default buttons.
void OfferOnlyMoveAndClose(SDL_Window* window);
// Tests: handles one event as DoEvents handles those it takes from SDL's
// queue, for events SDL cannot queue (sdl2-compat refuses pushed text input).
void TestHandleEvent(const SDL_Event& e);
