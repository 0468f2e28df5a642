// The device on the real main window, read back from the X server: it shows
// the back buffer and is lost while the window is minimised. With the other
// end-to-end tests, it runs with nothing beside it, so that no other test's
// window covers the one it reads.
#include "pfPresent.h"
#include "pfWindowInternal.h"
#include "support/DeviceTestSupport.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdexcept>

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
    // presented has gone there.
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
        if (XImage* image =
                XGetImage(display, info.info.x11.window, x, y, 1, 1, AllPlanes, ZPixmap)) {
            pixel = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFFu;
            XDestroyImage(image);
        }
        XCloseDisplay(display);
        return pixel;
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
    Device->BeginScene();
    ApplyGameStates(*Device);
    Device->SetTexture(0, nullptr);
    auto q = Quad(100, 100, 164, 164, 0, 0, 1, 1, 0xFFFF0000);
    Device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q.data(), sizeof(TLVertex));
    Device->EndScene();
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

} // namespace
