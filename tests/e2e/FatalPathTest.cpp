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
    // Waits for the message captioned "vorlane" and dismisses it with Enter.
    // Where the X server cannot show SDL's message box (no fonts for it), the
    // game writes the caption and the text to standard error instead.
    bool DismissMessage(GameProcess& game, const std::string& text, double timeout) {
        XWindow box = 0;
        bool seen = WaitUntil(
            [&] {
                box = x_.FindWindow("vorlane", true, 0);
                return box != 0 || !game.Running() ||
                       game.Stderr().find("vorlane: ") != std::string::npos;
            },
            timeout);
        if (!seen)
            return false;
        if (box == 0)
            return game.Stderr().find(text) != std::string::npos;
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
    ASSERT_TRUE(DismissMessage(game, "font.dat", 10.0)) << game.Stderr();
    auto status = game.WaitExit(5.0);
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    EXPECT_EQ(x_.FindWindow(GameTitle, true, game.Pid()), 0u) << "the game window was shown";
}

TEST_F(FatalPath, AMissingTitleImageEndsTheGameWithAMessage) {
    copy_ = MakeGameCopy("title");
    std::filesystem::remove(copy_ + "/data/graphics/7.png");
    GameProcess game(copy_ + "/vorlane", {"SDL_AUDIODRIVER=dummy"});
    ASSERT_TRUE(DismissMessage(game, "7.png", 10.0)) << game.Stderr();
    auto status = game.WaitExit(5.0);
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
}

TEST_F(FatalPath, NoAudioOutputGivesTheMusicMessageOnceThenAGame) {
    GameProcess game(BinaryDir() + "/vorlane", {"SDL_AUDIODRIVER=no-such-driver"});
    ASSERT_TRUE(DismissMessage(game, "An unexpected error was returned from a device driver", 10.0))
        << game.Stderr();
    XWindow w = x_.WaitForWindow(GameTitle, 10.0, game.Pid());
    ASSERT_NE(w, 0u) << "no game after the music message";
    SleepSeconds(1.0);
    EXPECT_EQ(x_.FindWindow("vorlane", true, 0), 0u) << "a second message box";
    std::string err = game.Stderr();
    size_t first = err.find("vorlane: ");
    EXPECT_TRUE(first == std::string::npos || err.find("vorlane: ", first + 1) == std::string::npos)
        << "the music message came twice: " << err;
    EXPECT_TRUE(game.Running());
    x_.RequestClose(w);
    EXPECT_EQ(game.WaitExit(2.0).value_or(-1), 0);
}

} // namespace
