// The game on each way its frames reach the screen: a Wayland compositor
// (weston, nested in the X server), SDL's renderer under X11, and windows
// that a window manager makes larger than the frame, where the whole frame
// is scaled over the window. In each the title screen shows, Space starts a
// game and SIGTERM ends the program cleanly.
#include "e2eHarness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

const char* GameTitle = "Vorlane by Tamberk";

struct PathCase {
    const char* Name;
    bool Wayland;    // in a nested weston; otherwise straight in an X server
    const char* Way; // SDL_FRAMEBUFFER_ACCELERATION: "0" the window surface, "1" a renderer
    int Width = 0, Height = 0; // the size a window manager gives the window; 0: as it is
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.Name;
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

    // Space on the title screen starts a game: the title goes.
    void ExpectSpaceStartsAGame(XSession& x, XWindow focus, XWindow shown, int k, SpriteFind at) {
        x.Focus(focus);
        x.Tap("space");
        bool started = WaitUntil(
            [&] {
                Picture shot = x.Capture(shown);
                return SpriteMatch(shot, k == 1 ? title_ : ScaledUp(title_, k), 0, 0,
                                   title_.Width * k, title_.Height * k, at.X, at.Y) < 0.5;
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
    std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy",
                                    std::string("SDL_FRAMEBUFFER_ACCELERATION=") + c.Way};
    if (c.Wayland) {
        // weston's output is a window of DISPLAY's X server: the keys go to
        // it, and it shows what the compositor shows.
        NestedWeston weston(900, 640);
        if (!weston.Failure().empty()) {
            if (weston.Failure() == "weston is not installed")
                GTEST_SKIP() << weston.Failure();
            FAIL() << weston.Failure();
        }
        XSession x;
        ASSERT_TRUE(x.Ok());
        XWindow output = 0;
        WaitUntil([&] { return (output = x.FindWindowOfClass("Weston Compositor")) != 0; }, 10.0);
        ASSERT_NE(output, 0u) << "no weston output window";
        for (const auto& e : weston.ClientEnv())
            env.push_back(e);
        GameProcess game(BinaryDir() + "/vorlane", env);
        SpriteFind at = WaitForTitle(x, output, 1, 10.0);
        ASSERT_GT(at.Score, 0.95) << "no title on weston's output: " << game.Stderr();
        ExpectSpaceStartsAGame(x, output, output, 1, at);
        ExpectEndsCleanlyOnSigterm(game);
        return;
    }
    // An X server of its own, large enough to show a window twice the frame's size.
    PrivateXServer server("1400x1040x24");
    ASSERT_TRUE(server.Ok()) << "Xvfb did not start";
    XSession x(server.Display());
    ASSERT_TRUE(x.Ok());
    env.push_back("DISPLAY=" + server.Display());
    GameProcess game(BinaryDir() + "/vorlane", env, {"WAYLAND_DISPLAY"});
    XWindow w = x.WaitForWindow(GameTitle, 10.0, game.Pid());
    ASSERT_NE(w, 0u) << "no game window: " << game.Stderr();
    SpriteFind at = WaitForTitle(x, w, 1, 10.0);
    ASSERT_GT(at.Score, 0.95) << "no title: " << game.Stderr();
    EXPECT_EQ(at.X, 192);
    EXPECT_EQ(at.Y, 210);
    int k = 1;
    if (c.Width > 0) {
        x.Move(w, 0, 0);
        x.Resize(w, c.Width, c.Height);
        k = c.Width / 640;
        at = WaitForTitle(x, w, k, 5.0);
        ASSERT_GT(at.Score, 0.95) << "no title at " << k << " times its size";
        // The frame fills the window, centred: the title where it was, scaled.
        EXPECT_EQ(at.X, (c.Width - 640 * k) / 2 + 192 * k);
        EXPECT_EQ(at.Y, (c.Height - 480 * k) / 2 + 210 * k);
        Picture shot = x.Capture(w);
        EXPECT_GT(LitPixels(shot, 2 * k, 2 * k, 80 * k, 16 * k), 20 * k * k)
            << "no FPS text in the window's scaled top-left corner";
    }
    ExpectSpaceStartsAGame(x, w, w, k, at);
    ExpectEndsCleanlyOnSigterm(game);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, PresentPath,
    ::testing::Values(PathCase{"WaylandInWeston", true, "0"}, PathCase{"X11Renderer", false, "1"},
                      PathCase{"X11SurfaceTwiceTheSize", false, "0", 1280, 960},
                      PathCase{"X11RendererTwiceTheSize", false, "1", 1280, 960},
                      PathCase{"X11SurfaceWiderThanTwice", false, "0", 1380, 960}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.Name); });

} // namespace
