// The main window's frame on X11, through Xlib. Kept apart from pfWindow.cpp
// because Xlib's names (Window, None, Status) clash with ordinary ones.
#include "pfWindowInternal.h"

#include <SDL.h>
#include <SDL_syswm.h>

void OfferOnlyMoveAndClose(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    // The Motif window manager hints: flags, functions, decorations, input mode, status.
    constexpr long FunctionsGiven = 1, DecorationsGiven = 2;
    constexpr long Move = 4, Close = 32;
    constexpr long Border = 2, Title = 8, Menu = 16;
    long hints[5] = {FunctionsGiven | DecorationsGiven, Move | Close, Border | Title | Menu, 0, 0};
    Display* display = info.info.x11.display;
    Atom atom = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    XChangeProperty(display, info.info.x11.window, atom, atom, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(hints), 5);
    XFlush(display);
#else
    (void)window;
#endif
}
