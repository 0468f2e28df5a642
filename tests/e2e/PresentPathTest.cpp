// The game on each way its frames reach the screen: a Wayland compositor
// (weston, nested in the X server), SDL's renderer under X11, and windows
// that a window manager makes larger than the frame, where the whole frame
// is scaled over the window. In each the title screen shows, Space starts a
// game and SIGTERM ends the program cleanly.
#include "e2eHarness.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const char* GameTitle = "Vorlane by Tamberk";

struct PathCase {
    const char* Name;
    const char* Shell; // weston's shell for a Wayland run; nullptr: straight in the X server
    const char* Way;   // SDL_FRAMEBUFFER_ACCELERATION: "0" the window surface, "1" a renderer
    // The window's size as the window manager (or weston's kiosk shell, as
    // its output's) makes it; 0: the frame's own.
    int Width = 0, Height = 0;
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.Name;
}

// The process's threads whose name starts so.
int ThreadsNamed(pid_t pid, const std::string& prefix) {
    int n = 0;
    for (const auto& task : std::filesystem::directory_iterator(
             "/proc/" + std::to_string(pid) + "/task",
             std::filesystem::directory_options::skip_permission_denied)) {
        std::string name;
        std::ifstream(task.path() / "comm") >> name;
        n += name.rfind(prefix, 0) == 0;
    }
    return n;
}

// Whether a library whose file name starts with prefix is mapped into the process.
bool MapsLibrary(pid_t pid, const std::string& prefix) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const size_t slash = line.rfind('/');
        if (slash != std::string::npos && line.compare(slash + 1, prefix.size(), prefix) == 0)
            return true;
    }
    return false;
}

// Whether SDL (as the game runs it) makes Wayland windows without OpenGL:
// before 2.30 it made every one an OpenGL window, with EGL.
bool SdlMakesPlainWaylandWindows() {
    SDL_version v;
    SDL_GetVersion(&v);
    return SDL_VERSIONNUM(v.major, v.minor, v.patch) >= SDL_VERSIONNUM(2, 30, 0);
}

class PresentPath : public ::testing::TestWithParam<PathCase> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(LoadPng(BinaryDir() + "/data/graphics/7.png", title_));
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display";
    }

    // The title image at k times its size found in the picture.
    SpriteFind FindTitle(const Picture& shot, int k) {
        return FindSprite(shot, k == 1 ? title_ : ScaledUp(title_, k));
    }

    // Waits until the title image shows in w at k times its size.
    SpriteFind WaitForTitle(XSession& x, XWindow w, int k, double timeout) {
        SpriteFind found;
        WaitUntil(
            [&] {
                found = FindTitle(x.Capture(w), k);
                return found.Score > 0.95;
            },
            timeout);
        return found;
    }

    // Space on the title screen starts a game: the title goes. The click on
    // the title first gives the game the compositor's keyboard focus, as a
    // player's would: weston's shell may hand it elsewhere while it starts.
    void ExpectSpaceStartsAGame(XSession& x, XWindow focus, XWindow shown, int k, SpriteFind at) {
        const Picture title = k == 1 ? title_ : ScaledUp(title_, k);
        x.Focus(focus);
        x.Click(shown, at.X + title.Width / 2, at.Y + title.Height / 2);
        x.Tap("space");
        bool started = WaitUntil(
            [&] {
                return SpriteMatch(x.Capture(shown), title, 0, 0, title.Width, title.Height, at.X,
                                   at.Y) < 0.5;
            },
            5.0);
        EXPECT_TRUE(started) << "the title is still shown after Space";
    }

    static void ExpectEndsCleanlyOnSigterm(GameProcess& game) {
        ASSERT_TRUE(game.Running()) << game.Stderr();
        kill(game.Pid(), SIGTERM);
        auto status = game.WaitExit(3.0);
        ASSERT_TRUE(status.has_value()) << "still running 3 s after SIGTERM";
        EXPECT_EQ(*status, 0) << game.Stderr();
    }

    Picture title_;
};

TEST_P(PresentPath, ShowsTheTitleStartsOnSpaceAndEndsOnSigterm) {
    const PathCase& c = GetParam();
    // An X server of its own, large enough for a window twice the frame's size.
    PrivateXServer server("1400x1040x24");
    ASSERT_TRUE(server.Ok()) << "Xvfb did not start";
    XSession x(server.Display().c_str());
    ASSERT_TRUE(x.Ok());
    std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy", "DISPLAY=" + server.Display(),
                                    std::string("SDL_FRAMEBUFFER_ACCELERATION=") + c.Way};
    const int k = c.Width > 0 ? c.Width / 640 : 1;
    std::unique_ptr<NestedWeston> weston;
    XWindow shown = 0;
    if (c.Shell) {
        // weston's output is a window of the X server: the keys go to it,
        // and it shows what the compositor shows.
        weston = std::make_unique<NestedWeston>(
            c.Width > 0 ? c.Width : 900, c.Height > 0 ? c.Height : 640, server.Display(), c.Shell);
        if (!weston->Failure().empty()) {
            if (weston->Failure() == "weston is not installed")
                GTEST_SKIP() << weston->Failure();
            FAIL() << weston->Failure();
        }
        WaitUntil([&] { return (shown = x.FindWindowOfClass("Weston Compositor")) != 0; }, 10.0);
        ASSERT_NE(shown, 0u) << "no weston output window";
        for (const auto& e : weston->ClientEnv())
            env.push_back(e);
        // In a sanitizer build: Mesa's EGL, which SDL unloads at exit before
        // the leak check, leaves blocks that can then no longer be told
        // apart by their library. The X11 cases check the game's own leaks.
        env.push_back("ASAN_OPTIONS=detect_leaks=0");
    }
    GameProcess game(BinaryDir() + "/vorlane", env, {"WAYLAND_DISPLAY"});
    SpriteFind at;
    if (c.Shell) {
        at = WaitForTitle(x, shown, k, 10.0);
        ASSERT_GT(at.Score, 0.95) << "no title on weston's output: " << game.Stderr();
    } else {
        shown = x.WaitForWindow(GameTitle, 10.0, game.Pid());
        ASSERT_NE(shown, 0u) << "no game window: " << game.Stderr();
        at = WaitForTitle(x, shown, 1, 10.0);
        ASSERT_GT(at.Score, 0.95) << "no title: " << game.Stderr();
        EXPECT_EQ(at.X, 192);
        EXPECT_EQ(at.Y, 210);
        if (c.Width > 0) {
            x.Move(shown, 0, 0);
            x.Resize(shown, c.Width, c.Height);
            at = WaitForTitle(x, shown, k, 10.0);
            ASSERT_GT(at.Score, 0.95) << "no title at " << k << " times its size";
        }
    }
    if (c.Width > 0) {
        // The frame fills the window, centred: the title where it was, scaled.
        EXPECT_EQ(at.X, (c.Width - 640 * k) / 2 + 192 * k);
        EXPECT_EQ(at.Y, (c.Height - 480 * k) / 2 + 210 * k);
        EXPECT_GT(LitPixels(x.Capture(shown), 2 * k, 2 * k, 80 * k, 16 * k), 20 * k * k)
            << "no FPS text in the window's scaled top-left corner";
    }
    if (c.Shell) {
        // Where the only OpenGL is Mesa's software one, it draws on the
        // game's thread, not on one thread per core.
        EXPECT_EQ(ThreadsNamed(game.Pid(), "llvmpipe"), 0);
        // Without a GPU the game's own buffers need no OpenGL at all.
        if (std::string(c.Way) == "0" && SdlMakesPlainWaylandWindows()) {
            EXPECT_FALSE(MapsLibrary(game.Pid(), "libEGL")) << "EGL is loaded";
        }
    }
    ExpectSpaceStartsAGame(x, shown, shown, k, at);
    // A game that dies with its compositor is not the game's fault.
    const std::string westonGone = weston ? weston->Ended() : "";
    ASSERT_TRUE(westonGone.empty()) << westonGone << "\n" << game.Stderr();
    ExpectEndsCleanlyOnSigterm(game);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, PresentPath,
    ::testing::Values(PathCase{"WaylandInWeston", "", "0"},
                      // SDL's software renderer needs a framebuffer Wayland lacks.
                      PathCase{"WaylandAskedForSoftware", "", "software"},
                      PathCase{"WaylandFillingWestonsKioskOutput", "kiosk-shell.so", "0", 1280,
                               960},
                      PathCase{"X11Renderer", nullptr, "1"},
                      PathCase{"X11SurfaceTwiceTheSize", nullptr, "0", 1280, 960},
                      PathCase{"X11RendererTwiceTheSize", nullptr, "1", 1280, 960},
                      PathCase{"X11SurfaceWiderThanTwice", nullptr, "0", 1380, 960}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.Name); });

// The game on weston, nested in an X server of its own: the compositor's
// output is a window of that server, where the test sees what weston shows.
class OnWeston : public PresentPath {
  protected:
    void SetUp() override {
        PresentPath::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        server_ = std::make_unique<PrivateXServer>("1024x768x24");
        ASSERT_TRUE(server_->Ok()) << "Xvfb did not start";
        x_ = std::make_unique<XSession>(server_->Display().c_str());
        ASSERT_TRUE(x_->Ok());
        weston_ = std::make_unique<NestedWeston>(900, 640, server_->Display());
        if (weston_->Failure() == "weston is not installed")
            GTEST_SKIP() << weston_->Failure();
        ASSERT_EQ(weston_->Failure(), "");
        WaitUntil([&] { return (output_ = x_->FindWindowOfClass("Weston Compositor")) != 0; },
                  10.0);
        ASSERT_NE(output_, 0u) << "no weston output window";
    }
    // The game's environment on this weston, with the entries given.
    std::vector<std::string> GameEnv(std::vector<std::string> extra) const {
        extra.push_back("SDL_AUDIODRIVER=dummy");
        extra.push_back("DISPLAY=" + server_->Display());
        // Mesa's EGL, where SDL loads it, leaves blocks the leak check cannot place.
        extra.push_back("ASAN_OPTIONS=detect_leaks=0");
        for (const auto& e : weston_->ClientEnv())
            extra.push_back(e);
        return extra;
    }
    // Empty while weston runs; otherwise how it ended.
    std::string WestonGone() { return weston_->Ended(); }

    std::unique_ptr<PrivateXServer> server_;
    std::unique_ptr<XSession> x_;
    std::unique_ptr<NestedWeston> weston_;
    XWindow output_ = 0;
};

class WaylandWithoutEgl : public OnWeston {};

// Wayland with no EGL at all (no vendor library for libglvnd to load): the
// game's own buffers need none, and it plays, with no EGL loaded. Where SDL
// makes every Wayland window an OpenGL one, no window can be made: the game
// says so on standard error and ends, or waits at its message box until
// SIGTERM. Either way it sends the compositor nothing that makes it drop the
// connection or fall over.
TEST_F(WaylandWithoutEgl, TheGameOrTheMessageAndAnOrderlyEnd) {
    GameProcess game(BinaryDir() + "/vorlane",
                     GameEnv({"__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent"}),
                     {"SDL_FRAMEBUFFER_ACCELERATION"});
    if (SdlMakesPlainWaylandWindows()) {
        const SpriteFind at = WaitForTitle(*x_, output_, 1, 10.0);
        ASSERT_GT(at.Score, 0.95) << "no title on weston's output: " << game.Stderr();
        EXPECT_FALSE(MapsLibrary(game.Pid(), "libEGL")) << "EGL is loaded";
        ExpectSpaceStartsAGame(*x_, output_, output_, 1, at);
        const std::string westonGone = WestonGone();
        ASSERT_TRUE(westonGone.empty()) << westonGone << "\n" << game.Stderr();
        ExpectEndsCleanlyOnSigterm(game);
        return;
    }
    const std::string line = "vorlane: Could not init D3DDevice8. Exiting...\n";
    WaitUntil([&] { return !game.Running() || game.Stderr().find(line) != std::string::npos; },
              10.0);
    EXPECT_NE(game.Stderr().find(line), std::string::npos) << game.Stderr();
    EXPECT_EQ(game.Stderr().find("lost the connection"), std::string::npos) << game.Stderr();
    const std::string westonGone = WestonGone();
    EXPECT_TRUE(westonGone.empty()) << westonGone;
    // The game ends by itself with status 1, or, where SDL shows the box,
    // waits there until SIGTERM ends it.
    if (game.Running())
        kill(game.Pid(), SIGTERM);
    const auto status = game.WaitExit(3.0);
    ASSERT_TRUE(status.has_value()) << "still running 3 s after SIGTERM";
    EXPECT_TRUE(*status == 1 || *status == 128 + SIGTERM) << "status " << *status;
}

// The CPU time a process has used so far, in seconds.
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The fields after the command's name, which may hold spaces: state is
    // the first, user and system time the 12th and 13th.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 1; i <= 13 && rest >> field; ++i) {
        if (i == 12)
            utime = std::stod(field);
        if (i == 13)
            stime = std::stod(field);
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A compositor that asks for no frames (here one that is stopped) means
// nobody sees the window: the game waits for each step of its clock instead
// of drawing flat out as it does while seen, and shows no hang. Once the compositor goes on, the
// frames come again and the game plays.
class WaylandUnseen : public OnWeston {};

TEST_F(WaylandUnseen, ACompositorThatAsksForNoFramesHoldsUpNothing) {
    GameProcess game(BinaryDir() + "/vorlane", GameEnv({}), {"SDL_FRAMEBUFFER_ACCELERATION"});
    SpriteFind at = WaitForTitle(*x_, output_, 1, 10.0);
    ASSERT_GT(at.Score, 0.95) << "no title on weston's output: " << game.Stderr();
    const double flatOut = CpuSeconds(game.Pid());
    SleepSeconds(1.0);
    const double flatOutUse = CpuSeconds(game.Pid()) - flatOut;

    kill(weston_->Pid(), SIGSTOP);
    SleepSeconds(1.0);
    const double before = CpuSeconds(game.Pid());
    SleepSeconds(2.0);
    const double waiting = (CpuSeconds(game.Pid()) - before) / 2.0;
    kill(weston_->Pid(), SIGCONT);
    ASSERT_TRUE(game.Running()) << game.Stderr();
    // Flat out the game takes a whole core, less only on a machine too busy
    // to give it one; waiting, a few per cent.
    if (flatOutUse > 0.6) {
        EXPECT_LT(waiting, 0.3) << "the game drew flat out for a compositor that asked for nothing";
    }
    // Seen, it plays flat out: many times what it takes waiting, however busy the machine.
    std::printf("CPU per second: %.2f seen, %.2f unseen\n", flatOutUse, waiting);
    EXPECT_GT(flatOutUse, 4 * waiting + 0.05)
        << "a window the compositor shows did not play flat out";
    ExpectSpaceStartsAGame(*x_, output_, output_, 1, at);
    const std::string westonGone = WestonGone();
    ASSERT_TRUE(westonGone.empty()) << westonGone << "\n" << game.Stderr();
    ExpectEndsCleanlyOnSigterm(game);
}

// A compositor killed under the game ends it at once: status 1 and the one
// line of its own (SDL's libraries may add theirs).
class WaylandLost : public OnWeston {};

TEST_F(WaylandLost, ACompositorKilledUnderTheGameEndsItWithTheOneLine) {
    GameProcess game(BinaryDir() + "/vorlane", GameEnv({}), {"SDL_FRAMEBUFFER_ACCELERATION"});
    ASSERT_GT(WaitForTitle(*x_, output_, 1, 10.0).Score, 0.95) << game.Stderr();
    kill(weston_->Pid(), SIGKILL);
    auto status = game.WaitExit(5.0);
    ASSERT_TRUE(status.has_value()) << "the game hangs: " << game.Stderr();
    EXPECT_EQ(*status, 1) << "(above 128: killed by signal " << *status - 128 << ")";
    const std::string err = game.Stderr();
    const std::string line = "vorlane: lost the connection to the display\n";
    const size_t at = err.find(line);
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find("vorlane:", at + 1), std::string::npos) << err;
    EXPECT_EQ(err.find("vorlane:"), at) << err;
}

// A window resized by force many times a second, on either way, keeps the
// game running, and the frame then fills the size it ends at.
class ResizeStorm : public PresentPath {};

TEST_P(ResizeStorm, TheGameRunsOnAndFillsTheLastSize) {
    PrivateXServer server("1400x1040x24");
    ASSERT_TRUE(server.Ok()) << "Xvfb did not start";
    XSession x(server.Display().c_str());
    ASSERT_TRUE(x.Ok());
    GameProcess game(BinaryDir() + "/vorlane",
                     {"SDL_AUDIODRIVER=dummy", "DISPLAY=" + server.Display(),
                      std::string("SDL_FRAMEBUFFER_ACCELERATION=") + GetParam().Way},
                     {"WAYLAND_DISPLAY"});
    XWindow w = x.WaitForWindow(GameTitle, 10.0, game.Pid());
    ASSERT_NE(w, 0u) << "no game window: " << game.Stderr();
    ASSERT_GT(WaitForTitle(x, w, 1, 10.0).Score, 0.95) << game.Stderr();
    x.Move(w, 0, 0);
    const int sizes[][2] = {{1280, 960}, {641, 479}, {320, 240}, {1000, 700}, {1, 1}, {900, 1000}};
    for (int i = 0; i < 300; ++i) {
        x.Resize(w, sizes[i % 6][0], sizes[i % 6][1]);
        SleepSeconds(0.002);
    }
    x.Resize(w, 1280, 960);
    SpriteFind at = WaitForTitle(x, w, 2, 10.0);
    ASSERT_GT(at.Score, 0.95) << "no title at twice its size: " << game.Stderr();
    EXPECT_EQ(at.X, 384);
    EXPECT_EQ(at.Y, 420);
    ExpectEndsCleanlyOnSigterm(game);
}

INSTANTIATE_TEST_SUITE_P(Ways, ResizeStorm,
                         ::testing::Values(PathCase{"Surface", nullptr, "0"},
                                           PathCase{"Renderer", nullptr, "1"}),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                             return std::string(info.param.Name);
                         });

// X servers of another depth than 24: a game that runs, or, where SDL can
// show no frames (8-bit colour maps), the message in its box and on standard
// error with the reason, and an exit with status 1.
TEST(ScreenDepth, EachDepthGivesAGameOrTheMessage) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    for (int depth : {16, 30, 8}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        PrivateXServer server("1024x768x" + std::to_string(depth));
        ASSERT_TRUE(server.Ok()) << "Xvfb did not start";
        XSession x(server.Display().c_str());
        ASSERT_TRUE(x.Ok());
        GameProcess game(BinaryDir() + "/vorlane",
                         {"SDL_AUDIODRIVER=dummy", "DISPLAY=" + server.Display()},
                         {"WAYLAND_DISPLAY", "SDL_FRAMEBUFFER_ACCELERATION"});
        if (depth == 8) {
            XWindow box = x.WaitForWindow("vorlane", 10.0);
            ASSERT_NE(box, 0u) << "no message box: " << game.Stderr();
            x.Focus(box);
            x.Tap("Return");
            EXPECT_EQ(game.WaitExit(5.0).value_or(-1), 1);
            // Why, on standard error: SDL 2 opens the display but can show no
            // frames in the window, SDL 3 does not open such a display at all.
            const std::string err = game.Stderr();
            EXPECT_TRUE(err.find("cannot show frames in the window") != std::string::npos ||
                        err.find("cannot open the display") != std::string::npos)
                << err;
            EXPECT_NE(err.find("vorlane: Could not init D3DDevice8. Exiting..."), std::string::npos)
                << err;
            continue;
        }
        XWindow w = x.WaitForWindow(GameTitle, 10.0, game.Pid());
        ASSERT_NE(w, 0u) << "no game window: " << game.Stderr();
        // The FPS text in the top-left corner: frames reach the window.
        EXPECT_TRUE(WaitUntil([&] { return LitPixels(x.Capture(w), 2, 2, 80, 16) > 20; }, 5.0));
        ASSERT_TRUE(game.Running()) << game.Stderr();
        kill(game.Pid(), SIGTERM);
        EXPECT_EQ(game.WaitExit(3.0).value_or(-1), 0) << game.Stderr();
    }
}

} // namespace
