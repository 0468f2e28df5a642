// A display server that goes away under a running game ends it at once with
// status 1 and one line on standard error: no core dump, no hang.
#include "e2eHarness.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <csignal>
#include <filesystem>
#include <string>

namespace {

TEST(LostDisplay, AnXServerKilledUnderTheGameEndsItWithStatusOneAndOneLine) {
    // The kill lands at a different point of the game's frame each time.
    for (double delay : {0.0, 0.15, 0.4}) {
        SCOPED_TRACE("killed " + std::to_string(delay) + " s after the window showed");
        PrivateXServer server;
        if (!server.Ok())
            GTEST_SKIP() << "Xvfb cannot be started";
        GameProcess game(
            BinaryDir() + "/vorlane",
            {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=x11", "DISPLAY=" + server.Display()},
            {"WAYLAND_DISPLAY"});
        {
            // This connection must be gone before the server is.
            XSession x(server.Display().c_str());
            ASSERT_TRUE(x.Ok());
            ASSERT_NE(x.WaitForWindow("Vorlane by Tamberk", 10.0, game.Pid()), 0u) << game.Stderr();
        }
        SleepSeconds(delay);
        server.Kill();
        auto status = game.WaitExit(5.0);
        ASSERT_TRUE(status.has_value()) << "the game hangs without its X server";
        EXPECT_EQ(*status, 1) << "(above 128: killed by signal " << *status - 128 << ")";
        EXPECT_EQ(game.Stderr(), "vorlane: lost the connection to the display\n");
    }
}

// SDL shows its message box from a child process with a connection of its
// own; the loss is still told once, by the game.
TEST(LostDisplay, AnXServerKilledUnderAMessageBoxIsToldOnce) {
    PrivateXServer server;
    if (!server.Ok())
        GTEST_SKIP() << "Xvfb cannot be started";
    GameProcess game(
        BinaryDir() + "/vorlane",
        {"SDL_AUDIODRIVER=no-such-driver", "SDL_VIDEODRIVER=x11", "DISPLAY=" + server.Display()},
        {"WAYLAND_DISPLAY"});
    {
        XSession x(server.Display().c_str());
        ASSERT_TRUE(x.Ok());
        ASSERT_NE(x.WaitForWindow("vorlane", 10.0), 0u) << "no music message: " << game.Stderr();
    }
    SleepSeconds(0.2);
    server.Kill();
    // Once its own box has failed, SDL tries zenity where it is installed,
    // which takes its time on a busy machine.
    auto status = game.WaitExit(10.0);
    ASSERT_TRUE(status.has_value()) << "the game hangs without its X server: " << game.Stderr();
    EXPECT_EQ(*status, 1);
    std::string err = game.Stderr();
    const std::string line = "vorlane: lost the connection to the display\n";
    size_t at = err.find(line);
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(line, at + line.size()), std::string::npos) << err;
}

// An X server that takes the game's window down as it goes (Xwayland does so
// as its compositor ends) sends the game errors about that window before the
// connection breaks: the game still ends with the one line. While the server
// goes on, such an error is a real one: the game ends with X's name for it.
TEST(LostDisplay, ErrorsFromAServerThatGoesAwayEndTheGameWithTheOneLine) {
    for (bool serverGoes : {true, false}) {
        SCOPED_TRACE(serverGoes ? "the server goes" : "the server stays");
        PrivateXServer server;
        if (!server.Ok())
            GTEST_SKIP() << "Xvfb cannot be started";
        GameProcess game(
            BinaryDir() + "/vorlane",
            {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=x11", "DISPLAY=" + server.Display()},
            {"WAYLAND_DISPLAY"});
        {
            XSession x(server.Display().c_str());
            ASSERT_TRUE(x.Ok());
            XWindow w = x.WaitForWindow("Vorlane by Tamberk", 10.0, game.Pid());
            ASSERT_NE(w, 0u) << game.Stderr();
            // Any client may destroy any window; the game's next requests on it fail.
            Display* dpy = XOpenDisplay(server.Display().c_str());
            ASSERT_NE(dpy, nullptr);
            XDestroyWindow(dpy, w);
            XCloseDisplay(dpy);
        }
        SleepSeconds(0.1);
        if (serverGoes)
            server.Kill();
        auto status = game.WaitExit(5.0);
        ASSERT_TRUE(status.has_value()) << "the game hangs: " << game.Stderr();
        EXPECT_EQ(*status, 1) << "(above 128: killed by signal " << *status - 128 << ")";
        if (serverGoes) {
            EXPECT_EQ(game.Stderr(), "vorlane: lost the connection to the display\n");
        } else {
            EXPECT_EQ(game.Stderr().rfind("vorlane: X error: Bad", 0), 0u) << game.Stderr();
            EXPECT_EQ(game.Stderr().find("lost the connection"), std::string::npos)
                << game.Stderr();
        }
    }
}

// A real Xwayland ends with its compositor and takes the game's window down
// as it goes: the game still ends with the one line and status 1.
TEST(LostDisplay, XwaylandEndingWithItsCompositorEndsTheGameWithTheOneLine) {
    if (!std::filesystem::exists("/usr/bin/Xwayland"))
        GTEST_SKIP() << "Xwayland is not installed";
    PrivateXServer server; // where weston's output window lives
    if (!server.Ok())
        GTEST_SKIP() << "Xvfb cannot be started";
    NestedWeston weston(900, 640, server.Display(), "", true);
    if (weston.Failure() == "weston is not installed")
        GTEST_SKIP() << weston.Failure();
    ASSERT_EQ(weston.Failure(), "");
    const std::string display = weston.XwaylandDisplay(10.0);
    ASSERT_FALSE(display.empty()) << "weston names no Xwayland display";
    GameProcess game(BinaryDir() + "/vorlane",
                     {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=x11", "DISPLAY=" + display},
                     {"WAYLAND_DISPLAY"});
    {
        XSession x(display.c_str());
        ASSERT_TRUE(x.Ok()) << "Xwayland takes no connection";
        ASSERT_NE(x.WaitForWindow("Vorlane by Tamberk", 10.0, game.Pid()), 0u) << game.Stderr();
    }
    SleepSeconds(0.3);
    kill(weston.Pid(), SIGTERM);
    auto status = game.WaitExit(5.0);
    ASSERT_TRUE(status.has_value()) << "the game hangs: " << game.Stderr();
    EXPECT_EQ(*status, 1) << "(above 128: killed by signal " << *status - 128 << ")";
    EXPECT_EQ(game.Stderr(), "vorlane: lost the connection to the display\n");
}

} // namespace
