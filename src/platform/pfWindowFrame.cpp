// The main window's frame and class on X11, and the game's end when its display
// server goes away. Apart from pfWindow.cpp, as Xlib's names (Window, None, Status) clash.
#include "pfWindowFrame.h"

#include <SDL.h>
#include <SDL_syswm.h>
#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#endif

#include <cstdio>
#include <dlfcn.h>
#include <unistd.h>

namespace {

pid_t DisplayOwner = 0;

#if defined(SDL_VIDEO_DRIVER_X11)
// Whether the X server of that name takes a new connection.
bool ReachableAt(const char* name) {
    Display* display = XOpenDisplay(name);
    if (display)
        XCloseDisplay(display);
    return display != nullptr;
}

// Whether the X server stops taking connections within two seconds: it is
// going away. An X server that ends first takes down its windows, and its clients
// may hear of that as errors before the connection breaks.
bool ServerGoingAway(const char* name) {
    for (int i = 0; i < 100; ++i) {
        if (!ReachableAt(name))
            return true;
        usleep(20000);
    }
    return false;
}

// The X error handler that was there before ours: SDL's, which ends in
// Xlib's report of the error and exit(1). SDL's message box child keeps it.
int (*EarlierErrorHandler)(Display*, XErrorEvent*) = nullptr;

// An X error of the server's own: the game ends with X's name for it, at
// once. Xlib's way, exit(), would run the exit handlers beside the other
// threads, which can hang the game.
[[noreturn]] void EndForXError(Display* display, const XErrorEvent* error) {
    char text[256] = "";
    XGetErrorText(display, error->error_code, text, sizeof text);
    char line[400];
    int n = std::snprintf(line, sizeof line, "vorlane: X error: %s (request %d.%d)\n", text,
                          error->request_code, error->minor_code);
    ssize_t written = write(STDERR_FILENO, line, n > 0 ? static_cast<size_t>(n) : 0);
    (void)written;
    _exit(1);
}

// Xlib calls this with the display unlocked, so another connection may be
// opened to ask whether the server still takes them.
int EndOnErrorOfLostDisplay(Display* display, XErrorEvent* error) {
    if (getpid() != DisplayOwner)
        return EarlierErrorHandler ? EarlierErrorHandler(display, error) : 0;
    if (ServerGoingAway(DisplayString(display)))
        EndForLostDisplay();
    EndForXError(display, error);
}

// The X11 window behind an SDL window and its connection; false when there is none.
bool X11WindowOf(SDL_Window* window, Display*& display, ::Window& xwindow) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    display = info.info.x11.display;
    xwindow = info.info.x11.window;
    return true;
}

// Whether an atom list property of the window names _NET_WM_STATE_FULLSCREEN.
bool ListsFullscreen(Display* display, ::Window window, const char* property) {
    Atom full = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 1024, False,
                           XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        data && format == 32) {
        const Atom* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i)
            found = found || atoms[i] == full;
    }
    if (data)
        XFree(data);
    return found;
}
#endif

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

bool WindowStateChanged(SDL_Window* window, const SDL_SysWMmsg* message) {
#if defined(SDL_VIDEO_DRIVER_X11)
    // Most events are of other kinds: those are passed over first.
    if (!message || message->subsystem != SDL_SYSWM_X11 ||
        message->msg.x11.event.type != PropertyNotify)
        return false;
    Display* display = nullptr;
    ::Window xwindow = 0;
    const XPropertyEvent& e = message->msg.x11.event.xproperty;
    return X11WindowOf(window, display, xwindow) && e.window == xwindow &&
           e.atom == XInternAtom(display, "_NET_WM_STATE", False);
#else
    (void)window;
    (void)message;
    return false;
#endif
}

void EndIfWindowGone(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xwindow = 0;
    if (!X11WindowOf(window, display, xwindow))
        return;
    // A request on a window that is gone fails, and the error handler ends
    // the game; a round trip, made once each time the window is hidden.
    XWindowAttributes attributes;
    XGetWindowAttributes(display, xwindow, &attributes);
#else
    (void)window;
#endif
}

int FullscreenOffered(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xwindow = 0;
    if (!X11WindowOf(window, display, xwindow))
        return -1;
    return ListsFullscreen(display, DefaultRootWindow(display), "_NET_SUPPORTED");
#else
    (void)window;
    return -1;
#endif
}

void AskToEndFullscreen(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xwindow = 0;
    if (!X11WindowOf(window, display, xwindow))
        return;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = xwindow;
    e.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 0; // remove
    e.xclient.data.l[1] =
        static_cast<long>(XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False));
    e.xclient.data.l[3] = 2; // a pager's request, which window managers heed
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(display);
#else
    (void)window;
#endif
}

int ShownFullscreen(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xwindow = 0;
    if (!X11WindowOf(window, display, xwindow))
        return -1;
    return ListsFullscreen(display, xwindow, "_NET_WM_STATE");
#else
    (void)window;
    return -1;
#endif
}

void EndWhenTheDisplayGoes() {
#if defined(SDL_VIDEO_DRIVER_X11)
    // SDL leaves Xlib's default handler, which calls exit(): the exit handlers
    // would then run on the thread that noticed, beside the others still running.
    DisplayOwner = getpid();
    XSetIOErrorHandler(EndOnBrokenConnection);
    // SDL put its own error handler in as its video started; ours goes in
    // front of it, once, however often the display is opened again.
    auto earlier = XSetErrorHandler(EndOnErrorOfLostDisplay);
    if (earlier != EndOnErrorOfLostDisplay)
        EarlierErrorHandler = earlier;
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
    return ReachableAt(nullptr);
#else
    return false;
#endif
}
