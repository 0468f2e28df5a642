// The game on X servers that share memory with it and on those that do not:
// one without the MIT-SHM extension, and one that has it but cannot reach
// the game's memory, as a server on another machine (here one in an IPC
// namespace of its own). Each shows the title, keeps showing new frames and
// ends within a second of a close request; so does a game whose X server
// was stopped for a while.
#include "e2eHarness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

const char* GameTitle = "Vorlane by Tamberk";

struct ServerCase {
    const char* Name;
    std::vector<std::string> Options;  // Xvfb's
    std::vector<std::string> Launcher; // what starts Xvfb
    bool Shares;                       // whether the game's frames go through shared memory
};

void PrintTo(const ServerCase& c, std::ostream* os) {
    *os << c.Name;
}

// The System V shared-memory segments of a frame's size (640 x 480 pixels of
// four bytes) the process has mapped.
int FrameSegments(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    int n = 0;
    for (std::string line; std::getline(maps, line);) {
        unsigned long from = 0, to = 0;
        if (line.find("/SYSV") != std::string::npos &&
            std::sscanf(line.c_str(), "%lx-%lx", &from, &to) == 2 && to - from == 640ul * 480 * 4)
            ++n;
    }
    return n;
}

// An IPC namespace of its own needs root, or a user namespace beside it.
std::vector<std::string> OwnIpcNamespace() {
    if (geteuid() == 0)
        return {"unshare", "--ipc"};
    return {"unshare", "--ipc", "--user", "--map-root-user"};
}

class ServerMemory : public ::testing::TestWithParam<ServerCase> {};

TEST_P(ServerMemory, TheGameShowsFramesAndEndsOnClose) {
    const ServerCase& c = GetParam();
    PrivateXServer server("1024x768x24", c.Options, c.Launcher);
    if (!server.Ok())
        GTEST_SKIP() << (c.Launcher.empty() ? "Xvfb cannot be started"
                                            : "no X server starts in an IPC namespace of its own");
    XSession x(server.Display().c_str());
    ASSERT_TRUE(x.Ok());
    Picture title;
    ASSERT_TRUE(LoadPng(BinaryDir() + "/data/graphics/7.png", title));
    GameProcess game(
        BinaryDir() + "/vorlane",
        {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=x11", "DISPLAY=" + server.Display()},
        {"WAYLAND_DISPLAY"});
    XWindow w = x.WaitForWindow(GameTitle, 10.0, game.Pid());
    ASSERT_NE(w, 0u) << "no game window: " << game.Stderr();
    bool shown = WaitUntil(
        [&] {
            return SpriteMatch(x.Capture(w), title, 0, 0, title.Width, title.Height, 192, 210) >
                   0.95;
        },
        10.0);
    ASSERT_TRUE(shown) << "no title: " << game.Stderr();
    // The stars fall on: frame after frame reaches the window.
    const Picture first = x.Capture(w);
    bool moving = WaitUntil([&] { return x.Capture(w).Pixels != first.Pixels; }, 3.0);
    EXPECT_TRUE(moving) << "the window shows the same picture for 3 s";
    // Beside SDL's own window surface, the game's two shared images, or none.
    if (c.Shares)
        EXPECT_GE(FrameSegments(game.Pid()), 2);
    else
        EXPECT_LE(FrameSegments(game.Pid()), 1);

    x.RequestClose(w);
    auto status = game.WaitExit(1.0);
    ASSERT_TRUE(status.has_value()) << "still running 1 s after the close request";
    EXPECT_EQ(*status, 0) << game.Stderr();
    EXPECT_EQ(game.Stderr().find("X Error"), std::string::npos) << game.Stderr();
}

// An X server stopped for seconds holds the game up no longer: frames come
// again once it runs, and a close then ends the game within a second.
TEST(ServerMemoryStopped, FramesComeAgainOnceTheServerRunsAndACloseEndsTheGame) {
    PrivateXServer server;
    if (!server.Ok())
        GTEST_SKIP() << "Xvfb cannot be started";
    XSession x(server.Display().c_str());
    ASSERT_TRUE(x.Ok());
    GameProcess game(
        BinaryDir() + "/vorlane",
        {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=x11", "DISPLAY=" + server.Display()},
        {"WAYLAND_DISPLAY"});
    XWindow w = x.WaitForWindow(GameTitle, 10.0, game.Pid());
    ASSERT_NE(w, 0u) << "no game window: " << game.Stderr();
    SleepSeconds(0.3);
    kill(server.Pid(), SIGSTOP);
    SleepSeconds(2.0);
    kill(server.Pid(), SIGCONT);
    const Picture before = x.Capture(w);
    bool moving = WaitUntil([&] { return x.Capture(w).Pixels != before.Pixels; }, 3.0);
    EXPECT_TRUE(moving) << "no new frame once the server runs again";
    x.RequestClose(w);
    auto status = game.WaitExit(1.0);
    ASSERT_TRUE(status.has_value()) << "still running 1 s after the close request";
    EXPECT_EQ(*status, 0) << game.Stderr();
}

// The shared images are made only for a window of the frame's size: a window
// two times as large, one filling the screen, or one the window manager
// resizes takes a scaled copy of each frame, with no shared images (nor their
// connection); back at the frame's size they are made again. (Where no window
// manager grants --fullscreen, the window keeps the frame's size, and only the
// frames and the close are checked.) Frames keep coming throughout.
TEST(SharedImagesWhereUsed, OnlyAWindowOfTheFramesSizeGetsTheSharedImages) {
    struct Case {
        const char* What;
        std::vector<std::string> Args;
    } cases[] = {
        {"--scale 2", {"--scale", "2"}},
        {"--fullscreen", {"--fullscreen"}},
        {"a window resized to 800 x 600 and back", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        PrivateXServer server("1600x1200x24"); // room for a window of 1280 x 960
        if (!server.Ok())
            GTEST_SKIP() << "Xvfb cannot be started";
        XSession x(server.Display().c_str());
        ASSERT_TRUE(x.Ok());
        GameProcess game(
            BinaryDir() + "/vorlane",
            {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=x11", "DISPLAY=" + server.Display()},
            {"WAYLAND_DISPLAY"}, "", c.Args);
        XWindow w = x.WaitForWindow(GameTitle, 10.0, game.Pid());
        ASSERT_NE(w, 0u) << "no game window: " << game.Stderr();
        ASSERT_TRUE(WaitUntil([&] { return x.IsMapped(w); }, 10.0)) << "never shown";
        auto framesCome = [&] {
            const Picture before = x.Capture(w);
            return WaitUntil([&] { return x.Capture(w).Pixels != before.Pixels; }, 3.0);
        };
        ASSERT_TRUE(framesCome()) << "no frames: " << game.Stderr();
        if (c.Args.empty()) {
            EXPECT_GE(FrameSegments(game.Pid()), 2) << "no shared images at 640 x 480";
            x.Resize(w, 800, 600);
            EXPECT_TRUE(WaitUntil([&] { return FrameSegments(game.Pid()) == 0; }, 3.0))
                << FrameSegments(game.Pid()) << " frame-sized segments at 800 x 600";
            EXPECT_TRUE(framesCome()) << "no frames at 800 x 600";
            x.Resize(w, 640, 480);
            EXPECT_TRUE(WaitUntil([&] { return FrameSegments(game.Pid()) >= 2; }, 3.0))
                << "no shared images back at 640 x 480";
            EXPECT_TRUE(framesCome()) << "no frames back at 640 x 480";
        } else if (const Picture now = x.Capture(w); now.Width == 640 && now.Height == 480) {
            // Fullscreen that no window manager granted: the window kept the
            // frame's size, which SDL 3 then reports and SDL 2 does not, so
            // either way of showing it is right.
        } else {
            EXPECT_EQ(FrameSegments(game.Pid()), 0) << now.Width << " x " << now.Height;
        }
        x.RequestClose(w);
        auto status = game.WaitExit(2.0);
        ASSERT_TRUE(status.has_value()) << "still running 2 s after the close request";
        EXPECT_EQ(*status, 0) << game.Stderr();
        EXPECT_EQ(game.Stderr().find("X Error"), std::string::npos) << game.Stderr();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ServerMemory,
    ::testing::Values(ServerCase{"SharesMemory", {}, {}, true},
                      ServerCase{"WithoutSharedMemory", {"-extension", "MIT-SHM"}, {}, false},
                      ServerCase{"CannotReachTheGamesMemory", {}, OwnIpcNamespace(), false}),
    [](const ::testing::TestParamInfo<ServerCase>& info) { return std::string(info.param.Name); });

} // namespace
