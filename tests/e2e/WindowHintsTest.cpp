// The game's window, as the window manager reads it from the X server: a fixed
// size, a frame that offers moving and closing but no minimise, maximise or
// resize, the class its desktop entry names, and the game's icon.
#include "e2eHarness.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The window's _NET_WM_ICON: width, height, then ARGB pixels; empty when none.
std::vector<unsigned long> IconProperty(Display* dpy, Window w) {
    Atom atom = XInternAtom(dpy, "_NET_WM_ICON", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> words;
    if (XGetWindowProperty(dpy, w, atom, 0, 1 << 20, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data && format == 32) {
        const unsigned long* p = reinterpret_cast<const unsigned long*>(data);
        words.assign(p, p + count);
    }
    if (data)
        XFree(data);
    return words;
}

// The value of a key in the desktop entry's main group, or "" when absent.
std::string DesktopEntryValue(const std::string& key) {
    std::ifstream in(SourceDir() + "/packaging/" VORLANE_APP_ID ".desktop");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    return "";
}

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

TEST(WindowHints, TheWindowHasItsDesktopEntrysClassAndTheGamesIcon) {
    XSession x;
    if (!x.Ok())
        GTEST_SKIP() << "no X display";
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    GameProcess game(BinaryDir() + "/vorlane", {"SDL_AUDIODRIVER=dummy"});
    XWindow w = x.WaitForWindow("Vorlane by Tamberk", 10.0, game.Pid());
    ASSERT_NE(w, 0u) << game.Stderr();

    // Docks match the window to the entry whose StartupWMClass is its class.
    EXPECT_EQ(DesktopEntryValue("StartupWMClass"), VORLANE_APP_ID);
    XClassHint hint{};
    ASSERT_TRUE(XGetClassHint(dpy, w, &hint));
    EXPECT_STREQ(hint.res_name, VORLANE_APP_ID);
    EXPECT_STREQ(hint.res_class, VORLANE_APP_ID);
    XFree(hint.res_name);
    XFree(hint.res_class);

    // The icon is one of the game's own, pixel for pixel.
    std::vector<unsigned long> icon = IconProperty(dpy, w);
    ASSERT_GE(icon.size(), 2u) << "no _NET_WM_ICON on the window";
    unsigned long side = icon[0];
    EXPECT_EQ(icon[1], side);
    Picture ours;
    std::string dir = std::to_string(side) + "x" + std::to_string(side);
    ASSERT_TRUE(LoadPng(SourceDir() + "/data/icons/" + dir + "/vorlane.png", ours))
        << "no icon of the game is " << dir;
    ASSERT_EQ(icon.size(), 2 + static_cast<size_t>(ours.Width) * static_cast<size_t>(ours.Height));
    size_t differ = 0;
    for (size_t i = 0; i < ours.Pixels.size(); ++i)
        differ += (icon[2 + i] & 0xFFFFFFFFul) != ours.Pixels[i];
    EXPECT_EQ(differ, 0u) << "of " << ours.Pixels.size() << " pixels";

    XCloseDisplay(dpy);
    x.RequestClose(w);
    EXPECT_EQ(game.WaitExit(2.0).value_or(-1), 0);
}

// An icon file the player broke or took away costs the window its icon, and
// nothing else: no message, and the game plays.
struct SpoiltIcon {
    const char* name;
    std::function<void(const std::string& path)> spoil;
};

void PrintTo(const SpoiltIcon& c, std::ostream* out) {
    *out << c.name;
}

class WindowIcon : public ::testing::TestWithParam<SpoiltIcon> {};

TEST_P(WindowIcon, ABadIconFileLeavesTheWindowWithoutOne) {
    XSession x;
    if (!x.Ok())
        GTEST_SKIP() << "no X display";
    std::string copy = MakeGameCopy(std::string("icon-") + GetParam().name);
    GetParam().spoil(copy + "/data/icons/64x64/vorlane.png");
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    {
        GameProcess game(copy + "/vorlane", {"SDL_AUDIODRIVER=dummy"});
        XWindow w = x.WaitForWindow("Vorlane by Tamberk", 10.0, game.Pid());
        ASSERT_NE(w, 0u) << game.Stderr();
        EXPECT_TRUE(IconProperty(dpy, w).empty());
        SleepSeconds(0.3);
        EXPECT_TRUE(game.Running());
        EXPECT_EQ(game.Stderr(), "");
        x.RequestClose(w);
        EXPECT_EQ(game.WaitExit(2.0).value_or(-1), 0);
    }
    XCloseDisplay(dpy);
    std::filesystem::remove_all(copy);
}

INSTANTIATE_TEST_SUITE_P(
    Files, WindowIcon,
    ::testing::Values(
        SpoiltIcon{"Missing", [](const std::string& path) { std::filesystem::remove(path); }},
        SpoiltIcon{"NotAPng",
                   [](const std::string& path) {
                       std::ofstream(path, std::ios::binary | std::ios::trunc) << "not an image";
                   }},
        SpoiltIcon{"TruncatedPng",
                   [](const std::string& path) { std::filesystem::resize_file(path, 100); }},
        // A valid image larger than any icon, which a few bytes can declare.
        SpoiltIcon{"LargerThanAnyIcon",
                   [](const std::string& path) {
                       Picture big;
                       big.Width = big.Height = 512;
                       big.Pixels.assign(512u * 512u, 0xFF336699u);
                       SavePng(path, big);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });
