// Inside the platform layer only: the window's frame and class on X11, and the
// game's end when its display server goes away.
#pragma once

struct SDL_Window;
struct SDL_SysWMmsg;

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

// Whether an X11 window event SDL passes on (SDL_SYSWMEVENT) changed the
// window's state as the window manager keeps it (_NET_WM_STATE).
bool WindowStateChanged(SDL_Window* window, const SDL_SysWMmsg* message);
// Ends the game when the X11 window is gone, destroyed by another client or by
// an X server that takes its windows down as it goes: as for any other X
// error, or with the lost-display line. The window is then unmapped, and
// SDL only reports it hidden; a hidden window makes no requests that would
// fail, and SDL 3 swallows the errors that come while it waits for the
// window manager.
void EndIfWindowGone(SDL_Window* window);
// Whether the X11 window manager offers fullscreen (_NET_SUPPORTED names
// _NET_WM_STATE_FULLSCREEN): 1 yes, 0 no (none runs, or an older kind), -1
// not known (no X11 window).
int FullscreenOffered(SDL_Window* window);
// Asks the X11 window manager to take the window out of fullscreen, as
// pagers do; SDL's own request is not always heeded.
void AskToEndFullscreen(SDL_Window* window);
// Whether the window manager shows the X11 window over the whole screen, as
// its _NET_WM_STATE says: 1 yes, 0 no, -1 not known (no X11 window).
int ShownFullscreen(SDL_Window* window);

// A display server that goes away ends the game at once: one line on standard
// error and status 1, also when it first sends errors about the windows it
// takes down (Xwayland does as its compositor ends). Any other X error still
// ends the game, status 1, with X's name for the error. Installed once SDL has
// opened the display.
void EndWhenTheDisplayGoes();
// Whether the window's connection to its display server has failed. SDL's
// Wayland driver reports a compositor that went away as a quit request only.
bool DisplayConnectionLost(SDL_Window* window);
[[noreturn]] void EndForLostDisplay();
// Whether the X server DISPLAY names takes connections.
bool XServerReachable();
