// Fullscreen by key where no window manager offers it: the window stays as it
// is, centred, the player is told once, and the game goes on and still closes.
#include "e2eHarness.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

const char* GameTitle = "Vorlane by Tamberk";
constexpr int ScreenWidth = 1600, ScreenHeight = 1200;

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0; // the client area, in root coordinates
};

Geometry ClientGeometry(Display* dpy, Window w) {
    Geometry g;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, w, &a))
        return g;
    Window child = 0;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &g.x, &g.y, &child);
    g.width = a.width;
    g.height = a.height;
    return g;
}

std::ostream& operator<<(std::ostream& out, const Geometry& g) {
    return out << g.width << " x " << g.height << " at " << g.x << "," << g.y;
}

// A private X server of 1600 x 1200 with no window manager, and the game on it.
class Fullscreen : public ::testing::Test {
  protected:
    void Start(const std::vector<std::string>& args) {
        Stop();
        server_ = std::make_unique<PrivateXServer>(std::to_string(ScreenWidth) + "x" +
                                                   std::to_string(ScreenHeight) + "x24");
        if (!server_->Ok())
            GTEST_SKIP() << "Xvfb cannot be started";
        x_ = std::make_unique<XSession>(server_->Display().c_str());
        dpy_ = XOpenDisplay(server_->Display().c_str());
        ASSERT_TRUE(x_->Ok() && dpy_);
        const std::vector<std::string> env = {"DISPLAY=" + server_->Display()};
        std::vector<std::string> gameEnv = env;
        gameEnv.insert(gameEnv.end(), {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=x11"});
        game_ =
            std::make_unique<GameProcess>(BinaryDir() + "/vorlane", gameEnv,
                                          std::vector<std::string>{"WAYLAND_DISPLAY"}, "", args);
        window_ = x_->WaitForWindow(GameTitle, 10.0, game_->Pid());
        ASSERT_NE(window_, 0u) << game_->Stderr();
    }

    void TearDown() override { Stop(); }

    // Everything on the server goes before the server does.
    void Stop() {
        game_.reset();
        x_.reset();
        if (dpy_)
            XCloseDisplay(dpy_);
        dpy_ = nullptr;
        server_.reset();
    }

    Geometry Now() { return ClientGeometry(dpy_, window_); }

    // Waits until the window is width x height and centred on the screen.
    bool WaitWindowed(int width, int height) {
        return WaitUntil(
            [&] {
                Geometry g = Now();
                return g.width == width && g.height == height && g.x == (ScreenWidth - width) / 2 &&
                       g.y == (ScreenHeight - height) / 2;
            },
            5.0);
    }

    void PressToggle(const std::string& key) {
        x_->Focus(window_);
        if (key == "Alt+Return") {
            x_->KeyDown("Alt_L");
            x_->Tap("Return");
            x_->KeyUp("Alt_L");
        } else {
            x_->Tap(key.c_str());
        }
    }

    // The game still runs, has said what it had to (read while it runs: a
    // sanitizer build adds its report at the end), and closes when asked.
    void ExpectRunsAndCloses(const std::string& said) {
        ASSERT_TRUE(game_->Running()) << game_->Stderr();
        EXPECT_EQ(game_->Stderr(), said);
        x_->RequestClose(window_);
        EXPECT_EQ(game_->WaitExit(3.0).value_or(-1), 0) << game_->Stderr();
    }

    std::unique_ptr<PrivateXServer> server_;
    std::unique_ptr<XSession> x_;
    Display* dpy_ = nullptr;
    std::unique_ptr<GameProcess> game_;
    XWindow window_ = 0;
};

// Where no window manager offers fullscreen nothing would honour the request:
// the window stays as it is, the player is told once, and the game goes on.
TEST_F(Fullscreen, WithoutAWindowManagerTheWindowStaysAndThePlayerIsToldOnce) {
    for (const auto& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--fullscreen"}}) {
        SCOPED_TRACE(args.empty() ? "the keys" : "--fullscreen, then the keys");
        Start(args);
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(WaitWindowed(640, 480)) << Now();
        PressToggle("F11");
        SleepSeconds(0.3);
        PressToggle("Alt+Return");
        SleepSeconds(0.3);
        EXPECT_TRUE(WaitWindowed(640, 480)) << Now();
        ExpectRunsAndCloses("vorlane: the window manager offers no fullscreen; the window stays\n");
    }
}

} // namespace
