// The program's options: help and version print and end, a bad command line is
// a usage error, and the display options give the window the size or the
// fullscreen state asked for, as the X server has it.
#include "e2eHarness.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct CommandLineCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out; // what standard output holds, or "" for nothing
    std::string err; // what standard error holds, or "" for nothing
};

void PrintTo(const CommandLineCase& c, std::ostream* out) {
    *out << c.name;
}

const char* const UsageStart = "Usage: vorlane [--fullscreen] [--scale N]";
// Accepted options start the game, which without a display ends with the
// device message: that tells them apart from a usage error.
const char* const NoDevice = "Could not init D3DDevice8. Exiting...";

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, StatusAndStreams) {
    const CommandLineCase& c = GetParam();
    GameProcess game(BinaryDir() + "/vorlane", {"SDL_AUDIODRIVER=dummy"},
                     {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}, "", c.args);
    auto status = game.WaitExit(10.0);
    ASSERT_TRUE(status.has_value()) << "did not end";
    EXPECT_EQ(*status, c.status) << game.Stderr();
    std::string out = game.Stdout(), err = game.Stderr();
    if (!c.out.empty()) {
        EXPECT_NE(out.find(c.out), std::string::npos) << out;
    } else {
        EXPECT_EQ(out, "");
    }
    if (!c.err.empty()) {
        EXPECT_NE(err.find(c.err), std::string::npos) << err;
    } else {
        EXPECT_EQ(err, "");
    }
    // A usage error names its cause, then gives the usage.
    if (c.status == 2) {
        EXPECT_EQ(err.find("vorlane: "), 0u) << err;
        EXPECT_NE(err.find(UsageStart), std::string::npos) << err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Options, CommandLine,
    ::testing::Values(
        CommandLineCase{"Help", {"--help"}, 0, UsageStart, ""},
        CommandLineCase{"HelpBeforeAnythingElse", {"--help", "--bogus"}, 0, "--scale N", ""},
        CommandLineCase{"HelpNamesNoMusic", {"--help"}, 0, "  --no-music", ""},
        CommandLineCase{"HelpNamesLowPower", {"--help"}, 0, "  --low-power", ""},
        CommandLineCase{"Version", {"--version"}, 0, "vorlane " VORLANE_VERSION "\n", ""},
        CommandLineCase{"UnknownOption", {"--bogus"}, 2, "", "unknown option '--bogus'"},
        CommandLineCase{"ShortOption", {"-f"}, 2, "", UsageStart},
        CommandLineCase{"StrayArgument", {"level2"}, 2, "", "level2"},
        CommandLineCase{"ScaleWithoutNumber", {"--scale"}, 2, "", UsageStart},
        CommandLineCase{"ScaleZero", {"--scale", "0"}, 2, "", UsageStart},
        CommandLineCase{"ScaleNine", {"--scale", "9"}, 2, "", "'9'"},
        CommandLineCase{"ScaleNegative", {"--scale=-2"}, 2, "", UsageStart},
        CommandLineCase{"ScaleNotANumber", {"--scale", "two"}, 2, "", "'two'"},
        CommandLineCase{"ScaleWithTail", {"--scale", "2x"}, 2, "", "'2x'"},
        CommandLineCase{
            "BadArgumentAfterGoodOnes", {"--fullscreen", "--scale", "2", "--x"}, 2, "", "'--x'"},
        CommandLineCase{"LargestScaleStartsTheGame", {"--scale", "8"}, 1, "", NoDevice},
        CommandLineCase{"NoMusicStartsTheGame", {"--no-music", "--scale=2"}, 1, "", NoDevice},
        CommandLineCase{
            "EveryDisplayOptionStartsTheGame", {"--fullscreen", "--scale=1"}, 1, "", NoDevice}),
    [](const auto& info) { return std::string(info.param.name); });

// The window as the game made it: its client size and whether it asks the
// window manager for the whole screen.
struct DisplayCase {
    const char* name;
    std::vector<std::string> args;
    int width, height; // without a window manager to fill the screen
    bool fullscreen;
    std::string screen = "";   // a private X server's screen; "" for DISPLAY's server
    std::string err = "";      // what standard error holds
    std::string settings = ""; // the settings file's text; "" for none
};

void PrintTo(const DisplayCase& c, std::ostream* out) {
    *out << c.name;
}

// Whether the game asked the window manager to show w over the whole screen:
// in its _NET_WM_STATE, or in a message to the root window (watched through
// dpy's SubstructureNotify on the root), as a window manager would see it.
bool AskedForFullscreen(Display* dpy, Window w) {
    Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
    Atom full = XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False);
    bool asked = false;
    XSync(dpy, False);
    while (XPending(dpy)) {
        XEvent e;
        XNextEvent(dpy, &e);
        const XClientMessageEvent& m = e.xclient;
        if (e.type == ClientMessage && m.window == w && m.message_type == state &&
            m.data.l[0] == 1 &&
            (static_cast<Atom>(m.data.l[1]) == full || static_cast<Atom>(m.data.l[2]) == full))
            asked = true;
    }
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, w, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 32) {
        const Atom* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i)
            asked = asked || atoms[i] == full;
    }
    if (data)
        XFree(data);
    return asked;
}

class DisplayOptions : public ::testing::TestWithParam<DisplayCase> {};

// A window that would not fit the screen's usable area gets the largest
// scale that fits, centred, and the player is told; only a window manager
// that offers fullscreen is asked for it.
TEST_P(DisplayOptions, TheWindowHasTheSizeAndStateAskedFor) {
    const DisplayCase& c = GetParam();
    std::unique_ptr<PrivateXServer> server;
    if (!c.screen.empty()) {
        server = std::make_unique<PrivateXServer>(c.screen);
        if (!server->Ok())
            GTEST_SKIP() << "Xvfb cannot be started";
    }
    const char* name = server ? server->Display().c_str() : nullptr;
    XSession x(name);
    if (!x.Ok())
        GTEST_SKIP() << "no X display";
    Display* dpy = XOpenDisplay(name);
    ASSERT_NE(dpy, nullptr);
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    XSync(dpy, False);
    std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy"};
    if (server)
        env.push_back("DISPLAY=" + server->Display());
    char config[] = "/tmp/vorlane-e2e-settings-XXXXXX";
    ASSERT_NE(mkdtemp(config), nullptr);
    const std::string settingsFile = std::string(config) + "/vorlane/settings.conf";
    if (!c.settings.empty()) {
        mkdir((std::string(config) + "/vorlane").c_str(), 0755);
        std::ofstream(settingsFile) << c.settings;
        env.push_back(std::string("XDG_CONFIG_HOME=") + config);
    }
    GameProcess game(BinaryDir() + "/vorlane", env, {}, "", c.args);
    XWindow w = x.WaitForWindow("Vorlane by Tamberk", 10.0, game.Pid());
    ASSERT_NE(w, 0u) << game.Stderr();
    // Half a second of watching, while frames go to the window, whatever its size.
    bool asked = false;
    for (int i = 0; i < 10; ++i) {
        asked = AskedForFullscreen(dpy, w) || asked;
        SleepSeconds(0.05);
    }
    const bool managed = x.WindowManagerRuns();
    EXPECT_EQ(asked, c.fullscreen && managed);
    const int screenWidth = DisplayWidth(dpy, DefaultScreen(dpy));
    const int screenHeight = DisplayHeight(dpy, DefaultScreen(dpy));
    int width = c.width, height = c.height;
    if (c.fullscreen && managed) {
        width = screenWidth;
        height = screenHeight;
    }
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(dpy, w, &a));
    EXPECT_EQ(a.width, width);
    EXPECT_EQ(a.height, height);
    if (!managed) { // centred, even where it does not fit
        int x0 = 0, y0 = 0;
        Window child = 0;
        XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x0, &y0, &child);
        EXPECT_EQ(x0, (screenWidth - width) / 2);
        EXPECT_EQ(y0, (screenHeight - height) / 2);
    }
    XCloseDisplay(dpy);
    EXPECT_TRUE(game.Running()) << game.Stderr();
    // Read while the game runs: a sanitizer build adds its report at the end.
    if (!c.fullscreen) {
        EXPECT_EQ(game.Stderr(), c.err);
    }
    x.RequestClose(w);
    EXPECT_EQ(game.WaitExit(2.0).value_or(-1), 0) << game.Stderr();
    if (!c.settings.empty()) {
        std::ifstream in(settingsFile);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.settings)
            << "the command line is never written back";
    }
    std::filesystem::remove_all(config);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, DisplayOptions,
    ::testing::Values(
        DisplayCase{"Default", {}, 640, 480, false},
        DisplayCase{"ScaleTwo", {"--scale", "2"}, 1280, 960, false, "1600x1200x24"},
        DisplayCase{"ScaleThreeTooLarge",
                    {"--scale", "3"},
                    1280,
                    960,
                    false,
                    "1600x1200x24",
                    "vorlane: a window at scale 3 (1920 x 1440) does not fit the screen's usable "
                    "1600 x 1200; scale 2 (1280 x 960)\n"},
        DisplayCase{"ScaleEightTooLarge",
                    {"--scale=8"},
                    640,
                    480,
                    false,
                    "1024x768x24",
                    "vorlane: a window at scale 8 (5120 x 3840) does not fit the screen's usable "
                    "1024 x 768; scale 1 (640 x 480)\n"},
        DisplayCase{"ScreenSmallerThanTheFrame",
                    {"--scale", "2"},
                    640,
                    480,
                    false,
                    "600x400x24",
                    "vorlane: a window at scale 2 (1280 x 960) does not fit the screen's usable "
                    "600 x 400; scale 1 (640 x 480), larger still\n"},
        // Limited by the height alone (a Steam Deck's screen), or by the width alone.
        DisplayCase{"ScaleTwoOnAScreenTooLow",
                    {"--scale", "2"},
                    640,
                    480,
                    false,
                    "1280x800x24",
                    "vorlane: a window at scale 2 (1280 x 960) does not fit the screen's usable "
                    "1280 x 800; scale 1 (640 x 480)\n"},
        DisplayCase{"ScaleTwoOnAScreenTooNarrow",
                    {"--scale", "2"},
                    640,
                    480,
                    false,
                    "1200x1000x24",
                    "vorlane: a window at scale 2 (1280 x 960) does not fit the screen's usable "
                    "1200 x 1000; scale 1 (640 x 480)\n"},
        DisplayCase{"DefaultOnAScreenSmallerThanTheFrame", {}, 640, 480, false, "600x400x24"},
        DisplayCase{"Fullscreen", {"--fullscreen"}, 640, 480, true},
        DisplayCase{
            "ScaleTwoFromTheSettings", {}, 1280, 960, false, "1600x1200x24", "", "scale = 2\n"},
        DisplayCase{"TheCommandLineWinsOverTheSettings",
                    {"--scale", "1"},
                    640,
                    480,
                    false,
                    "1600x1200x24",
                    "",
                    "# mine\nscale = 2\nfullscreen = no\n"},
        DisplayCase{"FullscreenFromTheSettings", {}, 640, 480, true, "", "", "fullscreen = yes\n"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
