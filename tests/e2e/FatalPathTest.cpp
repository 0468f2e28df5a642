// What a player sees when the game cannot run: a clear message, and no game.
#include "e2eHarness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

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
    // The caption and the text go to standard error as well, whether the box
    // shows or not. Where the X server cannot show SDL's message box (no fonts
    // for it), the game goes on at once: it ends, or, after the music message,
    // plays on (found when the timeout has passed).
    bool DismissMessage(GameProcess& game, const std::string& text, double timeout) {
        XWindow box = 0;
        bool seen = WaitUntil(
            [&] {
                box = x_.FindWindow("vorlane", true, 0);
                return box != 0 || !game.Running();
            },
            timeout);
        seen = seen || x_.FindWindow(GameTitle, true, game.Pid()) != 0;
        std::string err = game.Stderr();
        EXPECT_NE(err.find("vorlane: "), std::string::npos) << "nothing on standard error";
        EXPECT_NE(err.find(text), std::string::npos) << err;
        if (!seen || err.find(text) == std::string::npos)
            return false;
        if (box == 0)
            return true;
        SleepSeconds(0.2);
        x_.Focus(box);
        x_.Tap("Return");
        return WaitUntil([&] { return !x_.IsMapped(box) || !game.Running(); }, 3.0);
    }
    XSession x_;
    std::string copy_;
};

// Needs no X server of its own: it runs the game without one, with no display
// named and with one named that no server answers. Before the device's
// message one line says which display could not be opened, and why.
TEST(FatalPathWithoutDisplay, NoDisplayMeansNoDeviceAndAMessageOnStandardError) {
    struct Case {
        const char* display;
        const char* said;
    };
    for (auto [display, said] :
         {Case{"", "vorlane: cannot open the display (DISPLAY not set, WAYLAND_DISPLAY not set): "
                   "neither names a display"},
          Case{":64999", "vorlane: cannot open the display (DISPLAY ':64999', WAYLAND_DISPLAY not "
                         "set): no X server takes connections there"}}) {
        SCOPED_TRACE(std::string("DISPLAY ") + display);
        std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy"};
        if (*display)
            env.push_back(std::string("DISPLAY=") + display);
        GameProcess game(BinaryDir() + "/vorlane", env, {"DISPLAY", "WAYLAND_DISPLAY"});
        auto status = game.WaitExit(10.0);
        ASSERT_TRUE(status.has_value()) << "hangs without a display";
        EXPECT_NE(*status, 0);
        // Once: no box can show, and none is tried (its helper would only complain).
        std::string err = game.Stderr();
        const std::string line = "vorlane: Could not init D3DDevice8. Exiting...\n";
        size_t at = err.find(line);
        ASSERT_NE(at, std::string::npos) << err;
        EXPECT_EQ(err.find("Could not init D3DDevice8", at + line.size()), std::string::npos)
            << err;
        EXPECT_EQ(err.find("zenity"), std::string::npos) << err;
        const size_t told = err.find(said);
        EXPECT_LT(told, at) << err;
        EXPECT_EQ(err.find("vorlane: cannot open the display", told + 1), std::string::npos) << err;
    }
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

// The same machine without sound, started with --no-music: no message at all,
// and a game that plays (Space leaves the title screen) and closes cleanly.
TEST_F(FatalPath, NoMusicOptionGivesNoMessageAndAGame) {
    Picture title;
    ASSERT_TRUE(LoadPng(BinaryDir() + "/data/graphics/7.png", title));
    auto titleShown = [&](XWindow w) {
        return SpriteMatch(x_.Capture(w), title, 0, 0, title.Width, title.Height, 192, 210) > 0.95;
    };
    GameProcess game(BinaryDir() + "/vorlane", {"SDL_AUDIODRIVER=no-such-driver"}, {}, "",
                     {"--no-music"});
    XWindow w = x_.WaitForWindow(GameTitle, 10.0, game.Pid());
    ASSERT_NE(w, 0u) << "no game window: " << game.Stderr();
    ASSERT_TRUE(WaitUntil([&] { return titleShown(w); }, 5.0)) << "no title screen";
    EXPECT_EQ(x_.FindWindow("vorlane", true, 0), 0u) << "a message box";
    x_.Focus(w);
    x_.Tap("space");
    EXPECT_TRUE(WaitUntil([&] { return !titleShown(w); }, 3.0)) << "Space started no game";
    SleepSeconds(0.5);
    EXPECT_EQ(x_.FindWindow("vorlane", true, 0), 0u) << "a message box";
    EXPECT_TRUE(game.Running());
    EXPECT_EQ(game.Stderr(), "");
    x_.RequestClose(w);
    EXPECT_EQ(game.WaitExit(2.0).value_or(-1), 0);
}

// A title image whose text chunk declares 2 GB, and a tune of 300000 notes at
// once: the game still runs its title screen and closes at once.
// SIGTERM or SIGINT while a message box waits for its OK ends the program with
// the shell's status for that signal, the box with it, also when the box has
// been minimised.
struct SignalAtBox {
    const char* name;
    bool fatal; // a fatal message (a broken font) or the music one
    int signal;
    bool minimised = false;
};

void PrintTo(const SignalAtBox& c, std::ostream* out) {
    *out << c.name;
}

class SignalWhileMessageBoxUp : public FatalPath,
                                public ::testing::WithParamInterface<SignalAtBox> {};

TEST_P(SignalWhileMessageBoxUp, EndsTheProgram) {
    const SignalAtBox& c = GetParam();
    std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy"};
    if (c.fatal) {
        copy_ = MakeGameCopy("signal");
        std::ofstream(copy_ + "/data/graphics/font.dat", std::ios::binary | std::ios::trunc)
            << "xy";
    } else {
        env = {"SDL_AUDIODRIVER=no-such-driver"};
    }
    GameProcess game((c.fatal ? copy_ : BinaryDir()) + "/vorlane", env);
    XWindow box = x_.WaitForWindow("vorlane", 10.0);
    ASSERT_NE(box, 0u) << "no message box: " << game.Stderr();
    if (c.minimised)
        x_.SetHidden(box, true);
    SleepSeconds(0.3); // the box is in its own loop by now
    kill(game.Pid(), c.signal);
    auto status = game.WaitExit(3.0);
    ASSERT_TRUE(status.has_value()) << "the program went on after the signal";
    EXPECT_EQ(*status, 128 + c.signal);
    EXPECT_TRUE(WaitUntil([&] { return !x_.IsMapped(box); }, 2.0)) << "the box stayed";
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalWhileMessageBoxUp,
                         ::testing::Values(SignalAtBox{"TermAtAFatalMessage", true, SIGTERM},
                                           SignalAtBox{"IntAtAFatalMessage", true, SIGINT},
                                           SignalAtBox{"TermAtTheMusicMessage", false, SIGTERM},
                                           SignalAtBox{"TermAtAMinimisedMusicMessage", false,
                                                       SIGTERM, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FatalPath, HostileImageAndTuneNeitherStallNorStopTheGame) {
    copy_ = MakeGameCopy("hostile");
    std::ofstream(copy_ + "/data/graphics/7.png", std::ios::binary | std::ios::trunc)
        << std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0"
                       "\x1f\x15\xc4\x89\x7f\xff\xff\xfftEXtabc",
                       44);
    const uint32_t notes = 300000;
    std::string track("\0\x90\x3c\x64", 4);
    for (uint32_t i = 1; i < notes; ++i)
        track.append("\0\x3c\x64", 3);
    track.append("\x01\xff\x2f\0", 4);
    auto be32 = [](uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    std::ofstream(copy_ + "/data/music/music.mid", std::ios::binary | std::ios::trunc)
        << "MThd" << be32(6) << std::string("\0\0\0\x01\0\x60", 6) << "MTrk"
        << be32(static_cast<uint32_t>(track.size())) << track;
    GameProcess game(copy_ + "/vorlane", {"SDL_AUDIODRIVER=dummy"});
    XWindow w = x_.WaitForWindow(GameTitle, 10.0, game.Pid());
    ASSERT_NE(w, 0u) << game.Stderr();
    SleepSeconds(1.0);
    EXPECT_TRUE(game.Running()) << game.Stderr();
    EXPECT_EQ(x_.FindWindow("vorlane", true, 0), 0u) << "a message box";
    x_.RequestClose(w);
    EXPECT_EQ(game.WaitExit(2.0).value_or(-1), 0) << "closing took too long";
}

} // namespace
