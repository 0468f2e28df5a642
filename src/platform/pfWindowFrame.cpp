// The main window's frame and class on X11, and the game's end when its display
// server goes away. Apart from pfWindow.cpp, as Xlib's names (Window, None, Status) clash.
#include "pfWindowFrame.h"

#include <SDL.h>
#include <SDL_syswm.h>
#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xutil.h>
#endif

#include <dlfcn.h>
#include <unistd.h>

namespace {

pid_t DisplayOwner = 0;

// Xlib calls this when the connection breaks, on whichever thread noticed it,
// possibly with the display locked. Nothing that could wait for another
// thread may run then: no stdio, no exit handlers. SDL shows its X11 message
// box from a child process, which ends quietly: the game says it once.
int EndOnBrokenConnection(Display*) {
    if (getpid() != DisplayOwner)
        _exit(1);
    EndForLostDisplay();
}

} // namespace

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

void NameWindowClass(SDL_Window* window, const char* appId) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    XClassHint hint;
    hint.res_name = const_cast<char*>(appId);
    hint.res_class = const_cast<char*>(appId);
    XSetClassHint(info.info.x11.display, info.info.x11.window, &hint);
    XFlush(info.info.x11.display);
#else
    (void)window;
    (void)appId;
#endif
}

void EndWhenTheDisplayGoes() {
#if defined(SDL_VIDEO_DRIVER_X11)
    // SDL leaves Xlib's default handler, which calls exit(): the exit handlers
    // would then run on the thread that noticed, beside the others still running.
    DisplayOwner = getpid();
    XSetIOErrorHandler(EndOnBrokenConnection);
#endif
}

bool DisplayConnectionLost(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_WAYLAND)
        return false;
    // SDL's Wayland driver holds the client library; the game does not link it.
    void* library = dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (!library)
        return false;
    using GetError = int (*)(struct wl_display*);
    auto getError = reinterpret_cast<GetError>(dlsym(library, "wl_display_get_error"));
    bool lost = getError && getError(info.info.wl.display) != 0;
    dlclose(library);
    return lost;
#else
    (void)window;
    return false;
#endif
}

void EndForLostDisplay() {
    static const char line[] = "vorlane: lost the connection to the display\n";
    ssize_t written = write(STDERR_FILENO, line, sizeof line - 1);
    (void)written;
    _exit(1);
}

bool XServerReachable() {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = XOpenDisplay(nullptr);
    if (display)
        XCloseDisplay(display);
    return display != nullptr;
#else
    return false;
#endif
}
