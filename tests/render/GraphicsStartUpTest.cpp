// Start-up of the graphics device, its fixed render states and the check
// that opens every frame.
#include "pfD3D8Testing.h"
#include "support/GraphicsTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

namespace {

// A program directory with images 1 to 7 and a font.
void WriteFixtureGame(const rt::FixtureDir& dir) {
    // RenderFrame on the title screen draws graphic 7, so a set that stopped at 6 would fail the
    // frames drawn by the tests below.
    for (int n = 1; n <= 7; ++n)
        rt::WriteSolidPng(dir.File(std::to_string(n) + ".png"), 8, 8, 0xFFFFFFFF);
    rt::WriteFixtureFont(dir);
}

// Prepares the program directory but does not start the device: each test calls InitD3D itself,
// after choosing which attempts are to fail.
class StartUpTest : public rt::GraphicsTest {
  protected:
    void SetUp() override {
        rt::GraphicsTest::SetUp();
        WriteFixtureGame(dir_);
        SetTestAppPath(dir_.Root());
    }
    rt::FixtureDir dir_;
};

TEST_F(StartUpTest, StartUpTakesTheFirstWorkingModeAndLoadsEverything) {
    // Used is the mode that must win when those in Failing are refused. With 0x50 refused the
    // device must report 0x40, which puts 0x40 ahead of both 0x80 and 0x20; with three refused,
    // 0x20 is left.
    struct Case {
        std::set<uint32_t> Failing;
        uint32_t Used;
    } cases[] = {{{}, 0x50}, {{0x50}, 0x40}, {{0x50, 0x40, 0x80}, 0x20}};
    for (const Case& c : cases) {
        rt::ResetGraphicsState();
        SetTestAppPath(dir_.Root());
        // Must be set before InitD3D, which makes all its attempts within that one call.
        D3DTest().FailingBehaviorFlags = c.Failing;
        InitD3D();
        ASSERT_NE(Device, nullptr);
        EXPECT_EQ(Device->BehaviorFlags(), c.Used);
    }
    // From here on the values are those of the last pass, so they also show that falling back to
    // 0x20 leaves a complete start-up behind.
    EXPECT_EQ(ScreenWidth, 640);
    EXPECT_EQ(ScreenHeight, 480);
    const D3DPRESENT_PARAMETERS& p = PresentParams;
    EXPECT_EQ(std::tie(p.BackBufferWidth, p.BackBufferHeight, p.BackBufferFormat, p.BackBufferCount,
                       p.MultiSampleType, p.SwapEffect),
              std::make_tuple(640u, 480u, 22u, 1u, 0u, 3u));
    EXPECT_EQ(p.hDeviceWindow, MainWindowHandle());
    // The exact value counts: -1 is Visual Basic's True, and a plain 1 would fail here although it
    // is non-zero too.
    EXPECT_EQ(p.Windowed, -1);
    EXPECT_EQ(std::tie(p.EnableAutoDepthStencil, p.AutoDepthStencilFormat, p.Flags,
                       p.FullScreen_RefreshRateInHz, p.FullScreen_PresentationInterval),
              std::make_tuple(0, 0u, 0u, 0u, 0u));
    EXPECT_EQ(GraphicCount, 7);
    EXPECT_NE(Font.Texture, nullptr);
    EXPECT_EQ(Font.LineHeight, 12);
    EXPECT_EQ(White, 0xFFFFFFFFu);
}

TEST_F(StartUpTest, AFailedAttemptLeavesNoDevice) {
    // The objects InitD3D would need are made by hand, so that TryCreateDevice can be called for
    // one attempt at a time.
    DX = std::make_shared<DirectX8>();
    ASSERT_EQ(DX->Direct3DCreate(D3D), D3D_OK);
    D3DTest().FailDisplayMode = true;
    EXPECT_EQ(TryCreateDevice(0x20), VbFalse);
    EXPECT_EQ(ScreenWidth, 0); // the query failed before the size was set
    EXPECT_EQ(Device, nullptr);

    D3DTest().FailDisplayMode = false;
    // A working device comes first, so the failing attempt after it has something to drop: Device
    // must end up null, not still hold the earlier one.
    ASSERT_EQ(TryCreateDevice(0x20), VbTrue);
    D3DTest().FailingBehaviorFlags = {0x40};
    EXPECT_EQ(TryCreateDevice(0x40), VbFalse);
    EXPECT_EQ(Device, nullptr);
    // A failure at device creation, after the mode query, does not take the screen size back.
    EXPECT_EQ(ScreenWidth, 640);
}

using StartUpDeathTest = StartUpTest;

TEST_F(StartUpDeathTest, NoDeviceAtAllShowsTheMessageAndEnds) {
    // In this style the child process runs the test again from its start, SetUp included, instead
    // of going on from a fork of the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto noDevice = [] {
        D3DTest().FailingBehaviorFlags = {0x50, 0x40, 0x80, 0x20};
        SetTestMessageBoxHook(
            [](const std::string& text, MsgBoxStyle style, const std::string& caption) {
                // EXPECT_EXIT matches its pattern against the child's stderr, so the box is
                // printed there, along with whether Device was already empty when it was shown.
                std::fprintf(stderr, "box[%s|%s|%d|device %s]\n", text.c_str(), caption.c_str(),
                             static_cast<int>(style), Device ? "set" : "empty");
            });
        InitD3D();
        // Reached only if InitD3D comes back instead of ending the process; the death test then
        // fails and its output shows this line.
        std::fprintf(stderr, "InitD3D returned\n");
    };
    // Each statement runs in a child process of its own, so the refused modes set in noDevice do
    // not carry over to the display-mode case below.
    EXPECT_EXIT(
        noDevice(), ::testing::ExitedWithCode(1),
        "box\\[Could not init D3DDevice8\\. Exiting\\.\\.\\.\\|vorlane\\|0\\|device empty\\]");
    // The display-mode query failing fails every attempt the same way.
    EXPECT_EXIT(
        {
            D3DTest().FailDisplayMode = true;
            SetTestMessageBoxHook([](const std::string& text, MsgBoxStyle, const std::string&) {
                std::fprintf(stderr, "box[%s] width %d\n", text.c_str(), ScreenWidth);
            });
            InitD3D();
        },
        ::testing::ExitedWithCode(1),
        "box\\[Could not init D3DDevice8\\. Exiting\\.\\.\\.\\] width 0");
}

// Uses MakeDevice, not the full InitD3D. FourteenCallsInOrder compares the state calls of the
// whole log, so MakeDevice must send none itself.
class RenderStatesTest : public rt::GraphicsTest {
  protected:
    void SetUp() override {
        rt::GraphicsTest::SetUp();
        rt::MakeDevice();
    }
};

using StateCall = std::tuple<D3DOp, uint32_t, uint32_t, uint32_t>;

// The fourteen calls as the device records them: state calls give (state,
// value), stage calls (stage, type, value).
std::vector<StateCall> ExpectedStates() {
    const D3DOp shader = D3DOp::SetVertexShader, state = D3DOp::SetRenderState,
                stage = D3DOp::SetTextureStageState;
    // Both the direct test and the reset test compare against this list, order included. Slots a
    // call does not use are 0, as StateCallsIn fills them.
    return {{shader, 0x144, 0, 0},      {state, 137, 0, 0}, {state, 19, 5, 0},  {state, 20, 6, 0},
            {state, 27, 0xFFFFFFFF, 0}, {state, 8, 3, 0},   {state, 22, 1, 0},  {state, 7, 0, 0},
            {state, 14, 0, 0},          {stage, 0, 4, 4},   {state, 156, 1, 0}, {state, 157, 0, 0},
            {stage, 0, 16, 1},          {stage, 0, 17, 1}};
}

// Picks the state calls out of the half-open range from..to. A log shorter than to gives a shorter
// list, so the comparison fails without reading past the end.
std::vector<StateCall> StateCallsIn(const std::vector<D3DCall>& calls, size_t from, size_t to) {
    std::vector<StateCall> out;
    for (size_t i = from; i < to && i < calls.size(); ++i) {
        const D3DCall& c = calls[i];
        if (c.Op == D3DOp::SetVertexShader || c.Op == D3DOp::SetRenderState ||
            c.Op == D3DOp::SetTextureStageState)
            out.emplace_back(c.Op, c.A, c.B, c.Op == D3DOp::SetTextureStageState ? c.C : 0);
    }
    return out;
}

TEST_F(RenderStatesTest, FourteenCallsInOrder) {
    SetRenderStates();
    EXPECT_EQ(StateCallsIn(rt::Rec().Calls, 0, rt::Rec().Calls.size()), ExpectedStates());
}

TEST_F(RenderStatesTest, AnyFailingStateCallIsFatal) {
    const std::pair<D3DOp, const char*> ops[] = {
        {D3DOp::SetVertexShader, "SetVertexShader"},
        {D3DOp::SetRenderState, "SetRenderState"},
        {D3DOp::SetTextureStageState, "SetTextureStageState"}};
    for (const auto& [op, name] : ops) {
        // Assignment replaces the whole set, so just one kind of call fails in each pass.
        rt::Rec().FailingOps = {op};
        try {
            SetRenderStates();
            ADD_FAILURE() << name << ": no error";
        } catch (const VbError& e) {
            EXPECT_EQ(e.Number, D3DERR_INVALIDCALL);
            EXPECT_NE(e.Description.find(name), std::string::npos) << e.Description;
        }
    }
}

class DeviceCheckTest : public StartUpTest {
  protected:
    // The log is cleared after InitD3D, so index 0 is the first call of the frame under test and
    // not one from start-up.
    void SetUp() override {
        StartUpTest::SetUp();
        InitD3D();
        TitleScreen = VbTrue;
        rt::Rec().Recording = true;
        rt::Rec().Calls.clear();
    }
    void TearDown() override {
        // The level goes back to D3D_OK before the base class tears down, so no test hands it a
        // device still reported as lost.
        if (Device)
            rt::Rec().Level = D3D_OK;
        StartUpTest::TearDown();
    }
    size_t Count(D3DOp op) const { return rt::CallsOf(op).size(); }
};

TEST_F(DeviceCheckTest, LostDeviceDrawsAndPresentsNothing) {
    rt::Rec().Level = D3DERR_DEVICELOST;
    // Three frames must give exactly three level queries: a lost device is asked again at every
    // frame.
    for (int pass = 0; pass < 3; ++pass)
        EXPECT_NO_THROW(RenderFrame());
    // Asking for the level is all a lost device sees.
    for (D3DOp op : rt::Ops())
        EXPECT_EQ(op, D3DOp::TestCooperativeLevel);
    EXPECT_EQ(Count(D3DOp::TestCooperativeLevel), 3u);
}

TEST_F(DeviceCheckTest, ResettableDeviceIsResetAndTheFrameDrawn) {
    // Any report but 0 and "lost" means the device can be reset now.
    for (HRESULT level : {D3DERR_DEVICENOTRESET, E_FAIL}) {
        SCOPED_TRACE(testing::Message() << std::hex << level);
        rt::Rec().Calls.clear();
        rt::Rec().Level = level;
        RenderFrame();
        std::vector<D3DOp> ops = rt::Ops();
        ASSERT_EQ(Count(D3DOp::Reset), 1u);
        // One Clear comes before the Reset and one opens the frame itself.
        ASSERT_EQ(Count(D3DOp::Clear), 2u);
        // The level, Clear, Reset, the fourteen states, then the frame as usual.
        ASSERT_GE(ops.size(), 17u);
        EXPECT_EQ(ops[0], D3DOp::TestCooperativeLevel);
        EXPECT_EQ(ops[1], D3DOp::Clear);
        const D3DCall& clear = rt::Rec().Calls[1];
        EXPECT_EQ(std::tie(clear.A, clear.B, clear.C), std::make_tuple(D3DCLEAR_TARGET, 0u, 0u));
        EXPECT_EQ(ops[2], D3DOp::Reset);
        // Entries 3 to 16 are the fourteen states (3 + 14 = 17). Any other call among them would
        // be filtered out and leave the list short.
        EXPECT_EQ(StateCallsIn(rt::Rec().Calls, 3, 17), ExpectedStates());
        EXPECT_EQ(ops[17], D3DOp::Clear);
        EXPECT_EQ(Count(D3DOp::Present), 1u);
        EXPECT_GT(Count(D3DOp::DrawPrimitiveUP), 0u);
        EXPECT_EQ(ops.back(), D3DOp::Present);
    }
}

TEST_F(DeviceCheckTest, TheCheckLeavesTheCurrentTextureAlone) {
    // -1 as text leaves it, 7 as the title image does.
    for (int32_t current : {-1, 7}) {
        for (HRESULT level : {D3D_OK, D3DERR_DEVICELOST, D3DERR_DEVICENOTRESET}) {
            SCOPED_TRACE(testing::Message()
                         << "current " << current << ", level " << std::hex << level);
            CurrentTexture = current;
            rt::Rec().Level = level;
            // Only a lost device gives false; one that needed a reset gives true, since it has
            // been reset by the time CheckDevice returns.
            EXPECT_EQ(CheckDevice(), level != D3DERR_DEVICELOST);
            EXPECT_EQ(CurrentTexture, current);
        }
    }
}

TEST_F(DeviceCheckTest, FailingResetIsFatal) {
    rt::Rec().Level = D3DERR_DEVICENOTRESET;
    rt::Rec().FailingOps = {D3DOp::Reset};
    // Unlike a lost device, which just skips the frame, a refused Reset leaves RenderFrame as an
    // error.
    EXPECT_THROW(RenderFrame(), VbError);
}

} // namespace
