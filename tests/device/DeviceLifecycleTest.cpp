// Device creation, the lost / not-reset / reset cycle and scenes.
#include "support/DeviceTestSupport.h"

#include <stdexcept>

namespace {

// Tests a Direct3D 8 device from creation through loss and reset to drawing in scenes. The
// creation tests make their own device under the shared D3DTest() settings, which can force
// failures or allow a device without a window. The state tests start from a ready device inside an
// open scene and set Recorder.Level to choose the cooperative level it reports. Draws are judged
// by their result code and by the pixels they cover.
constexpr uint32_t TLFormat = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

class CreationTest : public ::testing::Test {
  protected:
    // The settings outlive a single test, so they are put back both before and after; a forced
    // failure cannot leak into another test.
    void SetUp() override { D3DTest() = D3DTestSettings{}; }
    void TearDown() override { D3DTest() = D3DTestSettings{}; }
    // The parameters are passed by reference because a successful creation fills in the fields
    // left at zero.
    HRESULT Create(uint32_t flags, D3DPRESENT_PARAMETERS& p, HWND focus = 0) {
        return D3D.CreateDevice(0, D3DDEVTYPE_HAL, focus, flags, p, Device);
    }
    Direct3D8 D3D;
    // Declared after D3D, so it is destroyed first.
    DeviceRef Device;
};

TEST_F(CreationTest, FailsWithoutAWindowUnlessAllowed) {
    D3DPRESENT_PARAMETERS p = GameParams();
    EXPECT_EQ(Create(D3DCREATE_SOFTWARE_VERTEXPROCESSING, p), D3DERR_NOTAVAILABLE);
    // A made-up handle has to fail just like no window at all.
    p = GameParams(987654);
    EXPECT_EQ(Create(D3DCREATE_SOFTWARE_VERTEXPROCESSING, p, 987654), D3DERR_NOTAVAILABLE);
    EXPECT_FALSE(Device);
    D3DTest().AllowNoWindow = true;
    p = GameParams();
    EXPECT_EQ(Create(D3DCREATE_SOFTWARE_VERTEXPROCESSING, p), D3D_OK);
    EXPECT_TRUE(Device);
}

TEST_F(CreationTest, BehaviourFlagsAreCheckedStoredAndCanBeMadeToFail) {
    D3DTest().AllowNoWindow = true;
    // The first two cases fail because they are listed here. The last four fail on their own: 0x00
    // has no bit set, and 0x30, 0x60 and 0x90 each combine two.
    D3DTest().FailingBehaviorFlags = {0x50, 0x40};
    struct Case {
        uint32_t flags;
        bool ok;
    } cases[] = {{0x50, false}, {0x40, false}, {0x80, true},  {0x20, true},
                 {0x00, false}, {0x30, false}, {0x60, false}, {0x90, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // Drops the device of the previous case, so that the check below sees only what this
        // creation produced.
        Device.reset();
        D3DPRESENT_PARAMETERS p = GameParams();
        HRESULT hr = Create(c.flags, p);
        EXPECT_EQ(hr == D3D_OK, c.ok);
        EXPECT_EQ(static_cast<bool>(Device), c.ok);
        if (Device) {
            EXPECT_EQ(Device->BehaviorFlags(), c.flags);
        }
    }
}

TEST_F(CreationTest, PresentationParametersAreCheckedAndCompleted) {
    D3DTest().AllowNoWindow = true;
    struct Case {
        const char* name;
        // Lambdas without captures convert to this plain function pointer.
        void (*change)(D3DPRESENT_PARAMETERS&);
        bool ok;
    } cases[] = {
        {"game", [](D3DPRESENT_PARAMETERS&) {}, true},
        {"full screen", [](D3DPRESENT_PARAMETERS& p) { p.Windowed = 0; }, false},
        {"800 x 600",
         [](D3DPRESENT_PARAMETERS& p) {
             p.BackBufferWidth = 800;
             p.BackBufferHeight = 600;
         },
         false},
        {"16-bit", [](D3DPRESENT_PARAMETERS& p) { p.BackBufferFormat = 23; }, false},
        {"multisampled", [](D3DPRESENT_PARAMETERS& p) { p.MultiSampleType = 2; }, false},
        {"defaults",
         [](D3DPRESENT_PARAMETERS& p) {
             // Zero size, format and count ask for defaults; the checks below expect them to come
             // back as 640 x 480 and X8R8G8B8.
             p.BackBufferWidth = p.BackBufferHeight = 0;
             p.BackBufferFormat = D3DFMT_UNKNOWN;
             p.BackBufferCount = 0;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device.reset();
        D3DPRESENT_PARAMETERS p = GameParams();
        c.change(p);
        EXPECT_EQ(Create(D3DCREATE_SOFTWARE_VERTEXPROCESSING, p) == D3D_OK, c.ok);
        if (c.ok) {
            EXPECT_EQ(p.BackBufferWidth, 640u);
            EXPECT_EQ(p.BackBufferHeight, 480u);
            EXPECT_EQ(p.BackBufferFormat, D3DFMT_X8R8G8B8);
            ASSERT_TRUE(Device);
            EXPECT_EQ(Device->BackBufferWidth(), 640);
            EXPECT_EQ(Device->BackBufferHeight(), 480);
        }
    }
}

TEST_F(CreationTest, DisplayModeComesFromTheDisplayOrFailsWhenForced) {
    D3DDISPLAYMODE mode{};
    // The failing queries come first, so they are checked even on a machine without a display,
    // where the rest is skipped.
    D3DTest().FailDisplayMode = true;
    EXPECT_LT(D3D.GetAdapterDisplayMode(0, mode), 0);
    D3DTest().FailDisplayMode = false;
    EXPECT_LT(D3D.GetAdapterDisplayMode(1, mode), 0);
    HRESULT hr = D3D.GetAdapterDisplayMode(0, mode);
    if (hr != D3D_OK)
        GTEST_SKIP() << "no display";
    EXPECT_GT(mode.Width, 0u);
    EXPECT_GT(mode.Height, 0u);
}

using StateTest = HeadlessDeviceTest;

TEST_F(StateTest, ForcedLevelsDriveTheLostAndResetCycle) {
    D3DPRESENT_PARAMETERS p = GameParams();
    EXPECT_EQ(Device->TestCooperativeLevel(), D3D_OK);
    Recorder.Level = D3DERR_DEVICELOST;
    EXPECT_EQ(Device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    // A lost device refuses to reset; that works only once the level has moved on to not-reset.
    EXPECT_EQ(Device->Reset(p), D3DERR_DEVICELOST);
    // Ending the scene and presenting still succeed while the device is lost, so a frame under way
    // can finish.
    EXPECT_EQ(Device->EndScene(), D3D_OK);
    EXPECT_EQ(Device->Present(nullptr, nullptr, 0, nullptr), D3D_OK);
    Recorder.Level = D3DERR_DEVICENOTRESET;
    EXPECT_EQ(Device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(Device->Reset(p), D3D_OK);
    // The test does not set the level back itself: the successful Reset has done it.
    EXPECT_EQ(Device->TestCooperativeLevel(), D3D_OK);
}

// States the rasteriser does not draw make a draw fail rather than draw
// something else; the same quad draws once the states are back.
TEST_F(StateTest, UnsupportedStagesAndBlendFactorsFailTheDraw) {
    struct Case {
        // True picks a texture stage state, false a render state.
        bool Stage;
        uint32_t Type, Value;
    } cases[] = {
        {true, D3DTSS_COLOROP, 7},  // ADDSIGNED
        {true, D3DTSS_ALPHAOP, 10}, // ADD... any other operation
        {false, D3DRS_SRCBLEND, 9}, // DESTCOLOR
        {false, D3DRS_DESTBLEND, 3},
    };
    auto q = Quad(10, 10, 20, 20, 0, 0, 1, 1, 0xFFFFFFFFu);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Value);
        // The old value is restored after each case, so every draw fails because of one state
        // alone.
        uint32_t was = c.Stage ? Device->TextureStageState(0, c.Type) : Device->RenderState(c.Type);
        auto set = [&](uint32_t v) {
            if (c.Stage)
                Device->SetTextureStageState(0, c.Type, v);
            else
                Device->SetRenderState(c.Type, v);
        };
        set(c.Value);
        EXPECT_EQ(Draw(q), D3DERR_INVALIDCALL);
        EXPECT_EQ(CoveredCount(), 0);
        set(was);
    }
    EXPECT_EQ(Draw(q), D3D_OK);
    // The quad spans 10 to 20 both ways: 10 x 10 = 100 pixels.
    EXPECT_EQ(CoveredCount(), 100);
}

TEST_F(StateTest, ResetRestoresDefaultsAndManagedTexturesSurvive) {
    TextureRef tex = SolidTexture(0xFF336699);
    Device->SetTexture(0, tex);
    // The state comes back exactly as it was stored, with all 32 bits set and not reduced to 1.
    EXPECT_EQ(Device->RenderState(D3DRS_ALPHABLENDENABLE), static_cast<uint32_t>(-1));
    EXPECT_EQ(Device->TextureStageState(0, D3DTSS_ALPHAOP), D3DTOP_MODULATE);
    // Moved away from 0 so that the 0 expected after the reset proves something.
    Device->SetRenderState(D3DRS_POINTSPRITEENABLE, 1);
    EXPECT_EQ(Device->RenderState(D3DRS_POINTSPRITEENABLE), 1u);
    // Closes the scene the fixture opened; the drawing below opens a new one.
    Device->EndScene();

    D3DPRESENT_PARAMETERS p = GameParams();
    ASSERT_EQ(Device->Reset(p), D3D_OK);
    EXPECT_EQ(Device->RenderState(D3DRS_ALPHABLENDENABLE), 0u);
    EXPECT_EQ(Device->RenderState(D3DRS_POINTSPRITEENABLE), 0u);
    EXPECT_EQ(Device->TextureStageState(0, D3DTSS_ALPHAOP), D3DTOP_SELECTARG1);
    EXPECT_EQ(Device->TextureStageState(0, D3DTSS_COLOROP), D3DTOP_MODULATE);
    EXPECT_EQ(Device->BoundTexture(0), nullptr);

    // The texture still draws once the states are applied again.
    ApplyGameStates(*Device);
    // Reset unbound the texture but did not destroy it, so binding the same reference is enough.
    Device->SetTexture(0, tex);
    ASSERT_EQ(Device->BeginScene(), D3D_OK);
    ASSERT_EQ(Draw(Quad(0, 0, 4, 4, 0, 0, 1, 1)), D3D_OK);
    // The texture's colour without its alpha byte.
    EXPECT_EQ(Pixel(2, 2), 0x336699u);
}

TEST_F(StateTest, ScenesPairAndDrawsNeedASceneAndTheVertexFormat) {
    auto q = Quad(0, 0, 8, 8, 0, 0, 1, 1, 0xFFFFFFFF);
    Device->SetTexture(0, nullptr);
    EXPECT_EQ(Device->BeginScene(), D3DERR_INVALIDCALL); // already in one
    // Each of these three draws gets one argument wrong: the primitive type, the vertex size, then
    // the vertex pointer.
    EXPECT_EQ(Device->DrawPrimitiveUP(4, 2, q.data(), 28), D3DERR_INVALIDCALL);
    EXPECT_EQ(Device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q.data(), 32), D3DERR_INVALIDCALL);
    EXPECT_EQ(Device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, nullptr, 28), D3DERR_INVALIDCALL);
    // Direct3D 8 takes the vertex format through SetVertexShader. The quad has not changed, so the
    // draw fails because of the format alone.
    Device->SetVertexShader(0x142);
    EXPECT_EQ(Draw(q), D3DERR_INVALIDCALL);
    Device->SetVertexShader(TLFormat);
    EXPECT_EQ(Device->EndScene(), D3D_OK);
    EXPECT_EQ(Device->EndScene(), D3DERR_INVALIDCALL);
    // The format is right again, so only the missing scene can make this draw fail.
    EXPECT_EQ(Draw(q), D3DERR_INVALIDCALL);
    EXPECT_EQ(CoveredCount(), 0);
    EXPECT_EQ(Device->BeginScene(), D3D_OK);
    EXPECT_EQ(Draw(q), D3D_OK);
    // The same quad now covers 8 x 8 = 64 pixels, which shows that the earlier failures came from
    // the state and not from the vertices.
    EXPECT_EQ(CoveredCount(), 64);
}

} // namespace
