// Shared by the gameplay tests: the world as the program has it when the game
// loop takes over, and a comparable picture of it.
#pragma once

#include "frmMain.h"
#include "modD3D8.h"
#include "modInput.h"
#include "modMain.h"
#include "modUDT.h"
#include "pfMessageBoxTesting.h"
#include "pfSystem.h"
#include "pfSystemTesting.h"
#include "pfTickTesting.h"
#include "pfWindow.h"
#include "pfWindowTesting.h"
#include "support/D3DRecorder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace gt {

// The start values: the title screen, the 640 x 480 screen, the ship at its
// start position, every pool slot and score zero, no key held. The tick and
// the generator's clock reading are fixed, so every run of a test is the same.
inline void ResetWorld() {
    Running = VbFalse;
    TitleScreen = VbTrue;
    Score = 0;
    FinalScore = 0;
    FramesPerSecond = 0;
    PlayerFrame = 0;
    Enemies.Clear();
    Bullets.Clear();
    Stars.Clear();
    KeyUp = KeyDown = KeyLeft = KeyRight = KeyFire = VbFalse;
    ScreenWidth = 640;
    ScreenHeight = 480;
    PlacePlayerAtStart();
    SetTestTickCount(std::nullopt); // and no time paused
    SetTestTickCount(10000);
    SetTestClockReading(1);
    TestResetGenerator();
    SetTestRndValues({});
    TestResetWindowState();
    SetLowPower(false);
    SetWindowEventHandlers(Form_KeyPress, Form_Unload);
}

// Space typed on the title screen: a game starts.
inline void StartGame() {
    int16_t space = 32;
    Form_KeyPress(space);
}

// Every world variable as one list of numbers, for whole-state comparisons.
inline std::vector<int64_t> WorldPicture() {
    std::vector<int64_t> v{TitleScreen, Score,    FinalScore, FramesPerSecond,
                           PlayerFrame, Player.X, Player.Y};
    for (int32_t i = 1; i <= 5; ++i) {
        const Enemy& e = Enemies(i);
        v.insert(v.end(), {e.X, e.Y, e.LastShot, e.Alive, e.SpeedX, e.SpeedY});
    }
    for (int32_t i = 1; i <= 1000; ++i) {
        const Bullet& b = Bullets(i);
        v.insert(v.end(), {b.X, b.Y, b.Owner, b.Active, b.Speed});
    }
    for (int32_t i = 1; i <= 200; ++i) {
        const Star& s = Stars(i);
        v.insert(v.end(), {s.X, s.Y, s.Speed, s.Active, s.Size});
    }
    return v;
}

// A world in the middle of things: live enemies, bullets, stars and scores.
inline void FillWorld() {
    TitleScreen = VbFalse;
    Score = 4;
    FinalScore = 9;
    PlayerFrame = 1;
    Player = {100, 200};
    for (int32_t i = 1; i <= 5; ++i)
        Enemies(i) = {i * 60, i * 10, 1234, VbTrue, -1, 2};
    for (int32_t i = 1; i <= 7; ++i)
        Bullets(i) = {i * 20, 300, static_cast<uint8_t>(1 + i % 2), VbTrue, 5};
    Bullets(1000) = {620, 100, 2, VbTrue, 5};
    for (int32_t i = 1; i <= 200; ++i)
        Stars(i) = {i, i * 2, 6, VbTrue, 2};
}

inline int32_t CountBullets(uint8_t owner) {
    int32_t n = 0;
    for (int32_t i = 1; i <= 1000; ++i)
        if (Bullets(i).Active && Bullets(i).Owner == owner)
            ++n;
    return n;
}

class WorldTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetWorld(); }
    void TearDown() override {
        ResetWorld();
        SetTestTickCount(std::nullopt);
        SetTestClockReading(std::nullopt);
    }
};

// The world with the graphics started as the game starts them, on a device
// without a visible window, so that passes can call the real frame. A test
// that derives from it checks IsSkipped() after its SetUp.
class GraphicsWorldTest : public WorldTest {
  protected:
    void SetUp() override {
        WorldTest::SetUp();
        SetTestMessageBoxHook([](const std::string&, MsgBoxStyle, const std::string&) {});
        D3DTest().AllowNoWindow = true;
        SetTestAppPath(VORLANE_BINARY_DIR);
        try {
            InitD3D();
        } catch (const VbError& e) {
            ReleaseD3D();
            GTEST_SKIP() << "graphics cannot start here: " << e.Description;
        }
    }
    void TearDown() override {
        ReleaseD3D();
        SetTestAppPath(std::nullopt);
        SetTestMessageBoxHook(nullptr);
        D3DTest() = D3DTestSettings{};
        WorldTest::TearDown();
    }
};

} // namespace gt
