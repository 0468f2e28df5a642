// What a player sees when the game cannot run: a clear message, and no game.
#include "e2eHarness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

const char* GameTitle = "Vorlane by Tamberk";

class FatalPath : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!x_.Ok())
            GTEST_SKIP() << "no X display";
    }
    void TearDown() override {
        if (!copy_.empty())
            std::filesystem::remove_all(copy_);
    }
    // Waits for the message box (captioned "vorlane") and dismisses it with Enter.
    bool DismissMessageBox(GameProcess& game, double timeout) {
        XWindow box = x_.WaitForWindow("vorlane", timeout, 0);
        if (box == 0)
            return false;
        SleepSeconds(0.2);
        x_.Focus(box);
        x_.Tap("Return");
        return WaitUntil([&] { return !x_.IsMapped(box) || !game.Running(); }, 3.0);
    }
    XSession x_;
    std::string copy_;
};

TEST_F(FatalPath, NoDisplayMeansNoDeviceAndAMessageOnStandardError) {
    GameProcess game(BinaryDir() + "/vorlane", {"SDL_AUDIODRIVER=dummy"},
                     {"DISPLAY", "WAYLAND_DISPLAY"});
    auto status = game.WaitExit(10.0);
    ASSERT_TRUE(status.has_value()) << "hangs without a display";
    EXPECT_NE(*status, 0);
    EXPECT_NE(game.Stderr().find("Could not init D3DDevice8. Exiting..."), std::string::npos)
        << game.Stderr();
}

TEST_F(FatalPath, ABrokenFontFileStopsStartUpWithAMessage) {
    copy_ = MakeGameCopy("font");
    std::ofstream(copy_ + "/data/graphics/font.dat", std::ios::binary | std::ios::trunc) << "xy";
    GameProcess game(copy_ + "/vorlane", {"SDL_AUDIODRIVER=dummy"});
    ASSERT_TRUE(DismissMessageBox(game, 10.0)) << game.Stderr();
    auto status = game.WaitExit(5.0);
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    EXPECT_EQ(x_.FindWindow(GameTitle, true, game.Pid()), 0u) << "the game window was shown";
}

TEST_F(FatalPath, AMissingTitleImageEndsTheGameWithAMessage) {
    copy_ = MakeGameCopy("title");
    std::filesystem::remove(copy_ + "/data/graphics/7.png");
    GameProcess game(copy_ + "/vorlane", {"SDL_AUDIODRIVER=dummy"});
    ASSERT_TRUE(DismissMessageBox(game, 10.0)) << game.Stderr();
    auto status = game.WaitExit(5.0);
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
}

TEST_F(FatalPath, NoAudioOutputGivesTheMusicMessageOnceThenAGame) {
    GameProcess game(BinaryDir() + "/vorlane", {"SDL_AUDIODRIVER=no-such-driver"});
    ASSERT_TRUE(DismissMessageBox(game, 10.0)) << game.Stderr();
    XWindow w = x_.WaitForWindow(GameTitle, 10.0, game.Pid());
    ASSERT_NE(w, 0u) << "no game after the music message";
    SleepSeconds(1.0);
    EXPECT_EQ(x_.FindWindow("vorlane", true, 0), 0u) << "a second message box";
    EXPECT_TRUE(game.Running());
    x_.RequestClose(w);
    EXPECT_EQ(game.WaitExit(2.0).value_or(-1), 0);
}

} // namespace
