// The game's window, as the window manager reads it from the X server: a fixed
// size, and a frame that offers moving and closing but no minimise, maximise
// or resize.
#include "e2eHarness.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

namespace {

// The Motif window manager hints and the bits the game sets or must not set.
constexpr long FunctionsGiven = 1, DecorationsGiven = 2;
constexpr long FuncAll = 1, FuncResize = 2, FuncMove = 4, FuncMinimise = 8, FuncMaximise = 16,
               FuncClose = 32;
constexpr long DecorAll = 1, DecorBorder = 2, DecorResizeHandle = 4, DecorTitle = 8, DecorMenu = 16,
               DecorMinimise = 32, DecorMaximise = 64;

// The window's _MOTIF_WM_HINTS words, empty when it has none.
std::vector<long> MotifHints(Display* dpy, Window w) {
    Atom atom = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> words;
    if (XGetWindowProperty(dpy, w, atom, 0, 5, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success &&
        data && format == 32) {
        const long* p = reinterpret_cast<const long*>(data);
        words.assign(p, p + count);
    }
    if (data)
        XFree(data);
    return words;
}

} // namespace

TEST(WindowHints, OnlyMoveAndCloseAreOfferedAndTheSizeIsFixed) {
    XSession x;
    if (!x.Ok())
        GTEST_SKIP() << "no X display";
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    GameProcess game(BinaryDir() + "/vorlane", {"SDL_AUDIODRIVER=dummy"});
    XWindow w = x.WaitForWindow("Vorlane by Tamberk", 10.0, game.Pid());
    ASSERT_NE(w, 0u) << game.Stderr();

    std::vector<long> hints = MotifHints(dpy, w);
    ASSERT_GE(hints.size(), 3u) << "no _MOTIF_WM_HINTS on the window";
    EXPECT_EQ(hints[0] & (FunctionsGiven | DecorationsGiven), FunctionsGiven | DecorationsGiven);
    long functions = hints[1];
    EXPECT_EQ(functions & (FuncMove | FuncClose), FuncMove | FuncClose);
    EXPECT_EQ(functions & (FuncAll | FuncResize | FuncMinimise | FuncMaximise), 0) << functions;
    long decorations = hints[2];
    EXPECT_EQ(decorations & (DecorBorder | DecorTitle | DecorMenu),
              DecorBorder | DecorTitle | DecorMenu);
    EXPECT_EQ(decorations & (DecorAll | DecorResizeHandle | DecorMinimise | DecorMaximise), 0)
        << decorations;

    // No resizing: the smallest and the largest size are the 640 x 480 window.
    XSizeHints size{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(dpy, w, &size, &supplied));
    ASSERT_EQ(size.flags & (PMinSize | PMaxSize), PMinSize | PMaxSize);
    EXPECT_EQ(size.min_width, 640);
    EXPECT_EQ(size.max_width, 640);
    EXPECT_EQ(size.min_height, 480);
    EXPECT_EQ(size.max_height, 480);

    XCloseDisplay(dpy);
    x.RequestClose(w);
    EXPECT_EQ(game.WaitExit(2.0).value_or(-1), 0);
}
