// Inside the platform layer only: the window's frame and class on X11, and the
// game's end when its display server goes away.
#pragma once

struct SDL_Window;

// Asks the window manager for a frame with border, title and system menu that
// offers moving and closing only: no minimise, no maximise, no resizing. SDL's
// own hints on X11 only fix the size, so window managers would still draw a
// minimise button. Window systems without such a hint (Wayland) keep their
// default buttons.
void OfferOnlyMoveAndClose(SDL_Window* window);
// Gives an X11 window the class (WM_CLASS, instance and class name) that
// docks and task switchers match with the desktop entry of that name. SDL 3
// names the instance after the program, whatever it is asked.
void NameWindowClass(SDL_Window* window, const char* appId);

// A display server that goes away ends the game at once: one line on standard
// error and status 1. Installed once SDL has opened the display.
void EndWhenTheDisplayGoes();
// Whether the window's connection to its display server has failed. SDL's
// Wayland driver reports a compositor that went away as a quit request only.
bool DisplayConnectionLost(SDL_Window* window);
[[noreturn]] void EndForLostDisplay();
// Whether the X server DISPLAY names takes connections.
bool XServerReachable();
