// The device on the real main window, read back from the X server: it shows
// the back buffer and is lost while the window is minimised. With the other
// end-to-end tests, it runs with nothing beside it, so that no other test's
// window covers the one it reads.
#include "pfPause.h"
#include "pfPresent.h"
#include "pfWindowInternal.h"
#include "support/DeviceTestSupport.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A device on the real main window: shown through SDL, lost while minimised.
class DeviceWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        D3DTest() = D3DTestSettings{};
        try {
            Window = CreateMainWindow("device test", 640, 480);
        } catch (const std::exception&) {
            GTEST_SKIP() << "no display";
        }
        ShowMainWindow();
        DoEvents();
    }
    void TearDown() override {
        Device.reset();
        if (Window)
            DestroyMainWindow();
    }
    void PostWindowEvent(SDL_WindowEventID id) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = static_cast<Uint32>(Window);
        e.window.event = static_cast<Uint8>(id);
        SDL_PushEvent(&e);
        DoEvents();
    }
    // What the X server shows at (x, y) of the window, once the frame last
    // presented has gone there; 0xDEADBEEF where it cannot be read.
    uint32_t Shown(int x, int y) {
        FinishPresentation();
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(SdlWindowFromHandle(Window), &info) ||
            info.subsystem != SDL_SYSWM_X11)
            return 0xDEADBEEF;
        Display* display = XOpenDisplay(nullptr);
        if (!display)
            return 0xDEADBEEF;
        uint32_t pixel = 0xDEADBEEF;
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        if (XImage* image =
                XGetImage(display, info.info.x11.window, x, y, 1, 1, AllPlanes, ZPixmap)) {
            pixel = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFFu;
            XDestroyImage(image);
        }
        XCloseDisplay(display);
        return pixel;
    }
    // The whole 640 x 480 window as the X server shows it, once the frame
    // last presented has gone there; empty where it cannot be read.
    std::vector<uint32_t> ShownFrame() {
        FinishPresentation();
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        std::vector<uint32_t> pixels;
        if (!SDL_GetWindowWMInfo(SdlWindowFromHandle(Window), &info) ||
            info.subsystem != SDL_SYSWM_X11)
            return pixels;
        Display* display = XOpenDisplay(nullptr);
        if (!display)
            return pixels;
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        if (XImage* image =
                XGetImage(display, info.info.x11.window, 0, 0, 640, 480, AllPlanes, ZPixmap)) {
            for (int y = 0; y < 480; ++y)
                for (int x = 0; x < 640; ++x)
                    pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu);
            XDestroyImage(image);
        }
        XCloseDisplay(display);
        return pixels;
    }
    // Resizes the window, with its events taken; false, with the size it
    // has, where the window manager keeps another.
    bool ResizeWindow(int width, int height, std::string& kept) {
        SDL_Window* window = SdlWindowFromHandle(Window);
        SDL_SetWindowPosition(window, 0, 0);
        SDL_SetWindowSize(window, width, height);
        for (int i = 0; i < 3; ++i) {
            DoEvents();
            SDL_Delay(20);
        }
        int w = 0, h = 0;
        SDL_GetWindowSize(window, &w, &h);
        kept = std::to_string(w) + " x " + std::to_string(h);
        return w == width && h == height;
    }
    void DrawSquare(int x, int y, uint32_t colour) {
        Device->BeginScene();
        ApplyGameStates(*Device);
        Device->SetTexture(0, nullptr);
        auto q = Quad(static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + 64),
                      static_cast<float>(y + 64), 0, 0, 1, 1, colour);
        Device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q.data(), sizeof(TLVertex));
        Device->EndScene();
    }
    // Draws the test frame: blue, with a red square at (100, 100)-(164, 164).
    void DrawSquareOnBlue() {
        Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
        Device->BeginScene();
        ApplyGameStates(*Device);
        Device->SetTexture(0, nullptr);
        auto q = Quad(100, 100, 164, 164, 0, 0, 1, 1, 0xFFFF0000);
        Device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q.data(), sizeof(TLVertex));
        Device->EndScene();
    }
    HWND Window = 0;
    Direct3D8 D3D;
    DeviceRef Device;
};

TEST_F(DeviceWindowTest, PresentsAndIsLostWhileMinimised) {
    D3DPRESENT_PARAMETERS p = GameParams(Window);
    ASSERT_EQ(D3D.CreateDevice(0, D3DDEVTYPE_HAL, Window, 0x20, p, Device), D3D_OK);
    Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
    EXPECT_EQ(Device->Present(nullptr, nullptr, 0, nullptr), D3D_OK);
    // The window shows the back buffer: a blue frame with a red square.
    DrawSquareOnBlue();
    EXPECT_EQ(Device->Present(nullptr, nullptr, 0, nullptr), D3D_OK);
    EXPECT_EQ(Shown(120, 120), 0xFF0000u);
    EXPECT_EQ(Shown(300, 300), 0x0000FFu);
    EXPECT_EQ(Shown(639, 479), 0x0000FFu);
    // The back buffer keeps the window surface's place within a memory page.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Device->BackBuffer()) % 4096, PresentationPageOffset());

    PostWindowEvent(SDL_WINDOWEVENT_MINIMIZED);
    EXPECT_EQ(Device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(Device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(Device->Present(nullptr, nullptr, 0, nullptr), D3D_OK);
    PostWindowEvent(SDL_WINDOWEVENT_RESTORED);
    if (MainWindowMinimised())
        GTEST_SKIP() << "the window stays minimised here";
    EXPECT_EQ(Device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(Device->Reset(p), D3D_OK);
    EXPECT_EQ(Device->TestCooperativeLevel(), D3D_OK);
    EXPECT_EQ(Device->Present(nullptr, nullptr, 0, nullptr), D3D_OK);
    // The device can go before its window or after it.
    Device.reset();
    ASSERT_EQ(D3D.CreateDevice(0, D3DDEVTYPE_HAL, Window, 0x20, p, Device), D3D_OK);
    EXPECT_EQ(Device->Present(nullptr, nullptr, 0, nullptr), D3D_OK);
    DestroyMainWindow();
    Window = 0;
    EXPECT_EQ(Device->Present(nullptr, nullptr, 0, nullptr), D3D_OK);
}

// Each frame presented is the one shown, never the one before it, and the
// back buffer keeps what was drawn into it across presentations: a frame
// drawn without a clear builds on the last one, whichever way frames go.
// A frame cleared whole shows nothing of the frames before it, after frames
// that built on the one before (taking its pixels) and after a paused frame
// dimmed in place, whichever way frames go.
TEST_F(DeviceWindowTest, AWholeClearLeavesNothingOfEarlierFrames) {
    D3DPRESENT_PARAMETERS p = GameParams(Window);
    ASSERT_EQ(D3D.CreateDevice(0, D3DDEVTYPE_HAL, Window, 0x20, p, Device), D3D_OK);
    const uint32_t grey = 0xFF808080;
    auto notGrey = [](const std::vector<uint32_t>& f) {
        return f.empty() ? -1 : static_cast<int>(std::count_if(f.begin(), f.end(), [](uint32_t v) {
            return v != 0x808080u;
        }));
    };
    auto present = [&] { ASSERT_EQ(Device->Present(nullptr, nullptr, 0, nullptr), D3D_OK); };
    for (int i = 0; i < 2; ++i) {
        Device->Clear(0, nullptr, D3DCLEAR_TARGET, grey, 1.0f, 0);
        DrawSquare(40 + 80 * i, 100, 0xFFFFFFFF);
        present();
    }
    for (int i = 0; i < 3; ++i) {
        DrawSquare(40 + 80 * i, 300, 0xFFFF0000); // no clear: on the frame before
        present();
    }
    for (int i = 0; i < 2; ++i) {
        Device->Clear(0, nullptr, D3DCLEAR_TARGET, grey, 1.0f, 0);
        present();
        EXPECT_EQ(notGrey(ShownFrame()), 0) << "cleared frame " << i;
    }
    // Paused, the frame is dimmed where it lies; playing on, a clear is whole.
    Device->Clear(0, nullptr, D3DCLEAR_TARGET, grey, 1.0f, 0);
    DrawSquare(40, 100, 0xFFFFFFFF);
    TogglePause([] { return true; });
    ShowPausedFrameAgain();
    present();
    ASSERT_EQ(notGrey(ShownFrame()), 640 * 480) << "a paused frame is dimmed";
    EndPause();
    for (int i = 0; i < 2; ++i) {
        Device->Clear(0, nullptr, D3DCLEAR_TARGET, grey, 1.0f, 0);
        present();
        EXPECT_EQ(notGrey(ShownFrame()), 0) << "cleared after the pause " << i;
    }
    // A frame of another size goes by copy from the device's own pixels,
    // which take over the last frame's.
    DrawSquare(200, 200, 0xFFFFFFFF);
    present();
    std::string kept;
    if (!ResizeWindow(800, 600, kept))
        GTEST_SKIP() << "the window manager keeps the window at " << kept;
    present();
    Device->Clear(0, nullptr, D3DCLEAR_TARGET, grey, 1.0f, 0);
    present();
    EXPECT_EQ(notGrey(ShownFrame()), 0) << "cleared in a larger window";
}

TEST_F(DeviceWindowTest, EachFrameShowsAndTheBackBufferKeepsItsContent) {
    D3DPRESENT_PARAMETERS p = GameParams(Window);
    ASSERT_EQ(D3D.CreateDevice(0, D3DDEVTYPE_HAL, Window, 0x20, p, Device), D3D_OK);
    auto at = [](const std::vector<uint32_t>& f, int x, int y) {
        return f.size() == 640u * 480u ? f[static_cast<size_t>(y) * 640 + x] : 0xDEADBEEFu;
    };
    const uint32_t backgrounds[] = {0x0000FF, 0x00FF00, 0xFF00FF, 0x00FFFF, 0xFFFF00, 0x808080};
    for (int i = 0; i < 6; ++i) {
        Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u | backgrounds[i], 1.0f, 0);
        DrawSquare(40 + 80 * i, 200, 0xFFFFFFFF);
        ASSERT_EQ(Device->Present(nullptr, nullptr, 0, nullptr), D3D_OK);
        auto shown = ShownFrame();
        EXPECT_EQ(at(shown, 72 + 80 * i, 232), 0xFFFFFFu) << "frame " << i;
        EXPECT_EQ(at(shown, 300, 50), backgrounds[i]) << "frame " << i;
        if (i > 0) {
            EXPECT_EQ(at(shown, 72 + 80 * (i - 1), 232), backgrounds[i])
                << "frame " << i << " shows the square of the frame before";
        }
    }
    // Without a clear, frame after frame: every square drawn since stays.
    for (int j = 0; j < 3; ++j) {
        DrawSquare(100 + 120 * j, 360, 0xFFFF0000);
        ASSERT_EQ(Device->Present(nullptr, nullptr, 0, nullptr), D3D_OK);
        auto shown = ShownFrame();
        for (int k = 0; k <= j; ++k)
            EXPECT_EQ(at(shown, 132 + 120 * k, 392), 0xFF0000u) << "square " << k << " of " << j;
        EXPECT_EQ(at(shown, 72 + 80 * 5, 232), 0xFFFFFFu) << "after square " << j;
        EXPECT_EQ(at(shown, 300, 50), 0x808080u) << "after square " << j;
    }
    // A rectangle cleared: the rest stays; and so it does presented again
    // with nothing drawn.
    const int32_t left[4] = {0, 0, 320, 480};
    Device->Clear(1, left, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    std::vector<uint32_t> shown;
    for (int again = 0; again < 2; ++again) {
        ASSERT_EQ(Device->Present(nullptr, nullptr, 0, nullptr), D3D_OK);
        shown = ShownFrame();
        EXPECT_EQ(at(shown, 132, 392), 0u) << "presented " << again + 1;
        EXPECT_EQ(at(shown, 372, 392), 0xFF0000u) << "presented " << again + 1;
        EXPECT_EQ(at(shown, 600, 50), 0x808080u) << "presented " << again + 1;
    }
    // The back buffer as read holds the same.
    EXPECT_EQ(Device->BackBuffer()[392 * 640 + 372] & 0xFFFFFFu, 0xFF0000u);
    EXPECT_EQ(Device->BackBuffer()[392 * 640 + 132] & 0xFFFFFFu, 0u);

    // Made larger the window shows the frame scaled; back at the frame's
    // size, the newest frame again, not the last one of that size.
    std::string kept;
    if (!ResizeWindow(800, 600, kept))
        GTEST_SKIP() << "the window manager keeps the window at " << kept;
    Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
    ASSERT_EQ(Device->Present(nullptr, nullptr, 0, nullptr), D3D_OK);
    EXPECT_EQ(Shown(790, 590), 0x00FF00u);
    ResizeWindow(640, 480, kept);
    DrawSquare(0, 0, 0xFFFF0000);
    ASSERT_EQ(Device->Present(nullptr, nullptr, 0, nullptr), D3D_OK);
    shown = ShownFrame();
    EXPECT_EQ(at(shown, 32, 32), 0xFF0000u);
    EXPECT_EQ(at(shown, 639, 479), 0x00FF00u);
}

// The frame fills a window of another size, scaled by the nearest pixel with
// its shape kept and black bars beside it, through the window surface and
// through each of SDL's renderers that SDL_FRAMEBUFFER_ACCELERATION names.
struct ScaledCase {
    const char* Way; // SDL_FRAMEBUFFER_ACCELERATION's value
    int Width, Height;
    int X, Y, W, H; // where the frame lies in the window
};

void PrintTo(const ScaledCase& c, std::ostream* os) {
    *os << c.Way << " " << c.Width << " x " << c.Height;
}

class ScaledPresentTest : public DeviceWindowTest,
                          public ::testing::WithParamInterface<ScaledCase> {
  protected:
    void TearDown() override {
        DeviceWindowTest::TearDown();
        SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_OVERRIDE);
    }
    // Whether (x, y) of the window, which lies at the screen's top left, is
    // on the screen, where the X server can read it back.
    bool OnScreen(int x, int y) {
        SDL_Rect screen;
        return SDL_GetDisplayBounds(0, &screen) == 0 && x < screen.w && y < screen.h;
    }
    // Expects the colour at (x, y) of the window, where the screen shows it.
    void ExpectShown(int x, int y, uint32_t colour) {
        if (OnScreen(x, y)) {
            EXPECT_EQ(Shown(x, y), colour) << "at (" << x << ", " << y << ")";
        }
    }
    // Expects the colour at frame pixel (fx, fy)'s centre.
    void ExpectShownAtFrame(int fx, int fy, uint32_t colour) {
        const ScaledCase& c = GetParam();
        ExpectShown(c.X + static_cast<int>((fx + 0.5) * c.W / 640),
                    c.Y + static_cast<int>((fy + 0.5) * c.H / 480), colour);
    }
};

TEST_P(ScaledPresentTest, TheWholeFrameFillsTheWindow) {
    const ScaledCase& c = GetParam();
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, c.Way, SDL_HINT_OVERRIDE);
    D3DPRESENT_PARAMETERS p = GameParams(Window);
    ASSERT_EQ(D3D.CreateDevice(0, D3DDEVTYPE_HAL, Window, 0x20, p, Device), D3D_OK);
    EXPECT_EQ(PresentingThroughRenderer(), std::string(c.Way) != "0");
    DrawSquareOnBlue();
    // First at the frame's own size, then resized as a window manager may.
    ASSERT_EQ(Device->Present(nullptr, nullptr, 0, nullptr), D3D_OK);
    SDL_SetWindowPosition(SdlWindowFromHandle(Window), 0, 0);
    SDL_SetWindowSize(SdlWindowFromHandle(Window), c.Width, c.Height);
    for (int i = 0; i < 3; ++i) {
        DoEvents();
        SDL_Delay(20);
    }
    int w = 0, h = 0;
    SDL_GetWindowSize(SdlWindowFromHandle(Window), &w, &h);
    if (w != c.Width || h != c.Height)
        GTEST_SKIP() << "the window manager keeps the window at " << w << " x " << h;
    ASSERT_EQ(Device->Present(nullptr, nullptr, 0, nullptr), D3D_OK);
    ExpectShownAtFrame(0, 0, 0x0000FFu);
    ExpectShownAtFrame(639, 479, 0x0000FFu);
    ExpectShownAtFrame(132, 132, 0xFF0000u);
    ExpectShownAtFrame(300, 300, 0x0000FFu);
    // The bars beside the frame are black.
    if (c.X > 0) {
        ExpectShown(c.X - 1, c.Height / 2, 0u);
        ExpectShown(c.X + c.W, c.Height / 2, 0u);
    }
    if (c.Y > 0) {
        ExpectShown(c.Width / 2, c.Y - 1, 0u);
        ExpectShown(c.Width / 2, c.Y + c.H, 0u);
    }
    // At whole multiples every frame pixel is a sharp block: the square's
    // edges fall exactly on the scaled ones, neither blurred nor shifted.
    if (c.W % 640 == 0) {
        const int k = c.W / 640, x0 = c.X + 100 * k, y0 = c.Y + 100 * k, x1 = c.X + 164 * k;
        ExpectShown(x0, y0, 0xFF0000u);
        ExpectShown(x0 - 1, y0, 0x0000FFu);
        ExpectShown(x0, y0 - 1, 0x0000FFu);
        ExpectShown(x1 - 1, y0, 0xFF0000u);
        ExpectShown(x1, y0, 0x0000FFu);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ScaledPresentTest,
                         ::testing::Values(ScaledCase{"0", 1280, 960, 0, 0, 1280, 960},
                                           ScaledCase{"0", 1000, 600, 100, 0, 800, 600},
                                           ScaledCase{"0", 640, 800, 0, 160, 640, 480},
                                           ScaledCase{"0", 400, 300, 0, 0, 400, 300},
                                           ScaledCase{"1", 1280, 960, 0, 0, 1280, 960},
                                           ScaledCase{"1", 1000, 600, 100, 0, 800, 600},
                                           ScaledCase{"software", 1280, 960, 0, 0, 1280, 960},
                                           ScaledCase{"software", 640, 800, 0, 160, 640, 480}),
                         [](const ::testing::TestParamInfo<ScaledCase>& info) {
                             std::string way = info.param.Way;
                             return (way == "0"   ? std::string("Surface")
                                     : way == "1" ? "Renderer"
                                                  : "Software") +
                                    std::to_string(info.param.Width) + "x" +
                                    std::to_string(info.param.Height);
                         });

} // namespace
