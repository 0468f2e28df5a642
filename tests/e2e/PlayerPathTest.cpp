// The whole program as a player meets it: a real window in a real X server,
// real key events, real PNG files and the real synthesizer.
#include "e2eHarness.h"
#include "e2eTune.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

const char* GameTitle = "Vorlane by Tamberk";

// With VORLANE_SCREENSHOTS set to a directory, the run keeps its pictures there.
void SaveScreenshot(const std::string& name, const Picture& shot) {
    if (const char* dir = std::getenv("VORLANE_SCREENSHOTS"))
        SavePng(std::string(dir) + "/" + name, shot);
}

// Pure white pixels: a covering window's colour, which the game never fills a frame with.
long WhitePixels(const Picture& p) {
    return std::count(p.Pixels.begin(), p.Pixels.end(), 0xFFFFFFu);
}

struct Art {
    Picture Ship, PlayerBullet, Enemy, Title;
};

class PlayerPath : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!x_.Ok())
            GTEST_SKIP() << "no X display";
        std::string g = BinaryDir() + "/data/graphics/";
        ASSERT_TRUE(LoadPng(g + "1.png", art_.Ship));
        ASSERT_TRUE(LoadPng(g + "2.png", art_.PlayerBullet));
        ASSERT_TRUE(LoadPng(g + "5.png", art_.Enemy));
        ASSERT_TRUE(LoadPng(g + "7.png", art_.Title));
        audioFile_ = std::filesystem::temp_directory_path() /
                     ("vorlane-e2e-audio-" + std::to_string(getpid()) + ".raw");
    }
    void TearDown() override {
        if (x_.Ok())
            x_.AutoRepeat(true);
        std::filesystem::remove(audioFile_);
    }

    std::unique_ptr<GameProcess> Start(const std::string& program = "",
                                       const std::vector<std::string>& args = {}) {
        return std::make_unique<GameProcess>(
            program.empty() ? BinaryDir() + "/vorlane" : program,
            std::vector<std::string>{"SDL_AUDIODRIVER=disk",
                                     "SDL_DISKAUDIOFILE=" + audioFile_.string()},
            std::vector<std::string>{}, "", args);
    }

    double TitleMatch(const Picture& shot) {
        return SpriteMatch(shot, art_.Title, 0, 0, art_.Title.Width, art_.Title.Height, 192, 210);
    }
    // The ship's x on its row, or -1 when neither animation frame is there.
    int ShipX(const Picture& shot, int y) {
        for (int frame = 0; frame < 2; ++frame) {
            auto [x, m] = FindSpriteOnRow(shot, art_.Ship, frame * 64, 0, 64, 64, y, 0, 576);
            if (m > 0.9)
                return x;
        }
        return -1;
    }
    int ShipY(const Picture& shot, int x) {
        for (int frame = 0; frame < 2; ++frame) {
            auto [y, m] = FindSpriteOnColumn(shot, art_.Ship, frame * 64, 0, 64, 64, x, 0, 416);
            if (m > 0.9)
                return y;
        }
        return -1;
    }
    // Waits for the title screen to be shown in the window.
    bool WaitForTitle(XWindow w, double timeout) {
        return WaitUntil([&] { return TitleMatch(x_.Capture(w)) > 0.95; }, timeout);
    }
    // The game's window once it shows the title screen; 0, with the failure
    // recorded, when either does not come.
    XWindow WaitForTitleWindow(GameProcess& game) {
        XWindow w = x_.WaitForWindow(GameTitle, 10.0, game.Pid());
        if (w == 0) {
            ADD_FAILURE() << "no game window: " << game.Stderr();
            return 0;
        }
        if (!WaitForTitle(w, 5.0)) {
            ADD_FAILURE() << "title image not at (192, 210)";
            return 0;
        }
        return w;
    }
    // Whether the screen, where the window lies, shows the title within a second.
    bool TitleBackOnScreen(XWindow w) {
        return WaitUntil([&] { return TitleMatch(x_.CaptureOnScreen(w)) > 0.95; }, 1.0);
    }
    // Asks the window to close; the game must end cleanly within a second.
    void ExpectClosesWithinASecond(GameProcess& game, XWindow w) {
        x_.RequestClose(w);
        auto status = game.WaitExit(1.0);
        ASSERT_TRUE(status.has_value()) << "still running 1 s after the close request";
        EXPECT_EQ(*status, 0);
    }
    // Starts a game from the title screen and waits for the ship.
    bool StartGame(XWindow w) {
        x_.Focus(w);
        x_.Tap("space");
        return WaitUntil([&] { return ShipX(x_.Capture(w), 380) == 288; }, 3.0);
    }

    XSession x_;
    Art art_;
    std::filesystem::path audioFile_;
};

TEST_F(PlayerPath, FirstFramesShowTitleFpsAndIncomingStars) {
    auto game = Start();
    XWindow w = WaitForTitleWindow(*game);
    ASSERT_NE(w, 0u);
    Picture first = x_.Capture(w);
    EXPECT_EQ(first.Width, 640);
    EXPECT_EQ(first.Height, 480);
    EXPECT_GT(LitPixels(first, 2, 2, 80, 16), 20) << "no FPS text at (2, 2)";
    EXPECT_LT(LitPixels(first, 192, 272, 256, 14), 40) << "a final-score line on the first start";
    // Stars enter over the top edge as they fall.
    bool stars = WaitUntil(
        [&] {
            Picture s = x_.Capture(w);
            return LitPixels(s, 0, 20, 640, 180) > 30;
        },
        3.0);
    EXPECT_TRUE(stars) << "no stars coming in from the top";

    ExpectClosesWithinASecond(*game, w);
}

// What the screen shows where the window lies, after another window covered
// it or the window moved, is the game again.
TEST_F(PlayerPath, ACoveredOrMovedWindowShowsTheGameAgain) {
    if (x_.WindowManagerRuns())
        GTEST_SKIP() << "a window manager or compositor runs on this display";
    auto game = Start();
    XWindow w = WaitForTitleWindow(*game);
    ASSERT_NE(w, 0u);
    XWindow cover = x_.Cover(w);
    ASSERT_NE(cover, 0u);
    EXPECT_GT(WhitePixels(x_.CaptureOnScreen(w)), 640 * 480 / 2)
        << "the cover is not over the game";
    SleepSeconds(0.3);
    x_.Uncover(cover);
    EXPECT_TRUE(TitleBackOnScreen(w)) << "the title did not come back once uncovered";
    EXPECT_LT(WhitePixels(x_.CaptureOnScreen(w)), 5000) << "the cover's white is still on screen";

    x_.Move(w, 150, 90);
    EXPECT_TRUE(TitleBackOnScreen(w)) << "the title is gone after a move";

    ExpectClosesWithinASecond(*game, w);
}

// While minimised the game presents nothing (the cover's white stays on
// screen); restored, it shows the game again.
TEST_F(PlayerPath, AMinimisedWindowShowsNothingNewThenTheGameOnceRestored) {
    if (x_.WindowManagerRuns())
        GTEST_SKIP() << "a window manager or compositor runs on this display";
    auto game = Start();
    XWindow w = WaitForTitleWindow(*game);
    ASSERT_NE(w, 0u);
    x_.SetHidden(w, true);
    SleepSeconds(0.3);
    x_.Uncover(x_.Cover(w));
    SleepSeconds(0.5);
    EXPECT_EQ(WhitePixels(x_.CaptureOnScreen(w)), 640 * 480) << "a frame was shown while minimised";
    x_.SetHidden(w, false);
    EXPECT_TRUE(TitleBackOnScreen(w)) << "the title did not come back once restored";
    EXPECT_TRUE(game->Running());

    ExpectClosesWithinASecond(*game, w);
}

// Minimised and restored a hundred times in a row, the game shows its title
// again at once; minimised, it still closes at once.
TEST_F(PlayerPath, MinimisedAHundredTimesItShowsAgainAndClosesWhileMinimised) {
    if (x_.WindowManagerRuns())
        GTEST_SKIP() << "a window manager or compositor runs on this display";
    auto game = Start();
    XWindow w = WaitForTitleWindow(*game);
    ASSERT_NE(w, 0u);
    for (int i = 0; i < 100; ++i) {
        x_.SetHidden(w, true);
        x_.SetHidden(w, false);
    }
    x_.Uncover(x_.Cover(w));
    EXPECT_TRUE(TitleBackOnScreen(w)) << "the title did not come back";
    x_.SetHidden(w, true);
    SleepSeconds(0.5);
    EXPECT_TRUE(game->Running());
    ExpectClosesWithinASecond(*game, w);
}

// Where the frames-per-second text at (2, 2) ends: its last lit column
// before a gap wider than any between its characters. A star may lie just
// beside it; the least of a few shots, the stars moving between them, is
// the text's.
int FpsTextEnd(const Picture& shot) {
    int end = 2;
    for (int x = 2; x < 300 && x - end <= 10; ++x)
        for (int y = 2; y < 18; ++y)
            if ((shot.At(x, y) & 0xFFFFFF) != 0)
                end = x;
    return end;
}

// With --low-power a frame comes at each step of the clock, so the figure,
// "FPS: 0" for the first second, then shows a number of two digits (about
// 64) where flat out it has four or more; keys still act at once.
TEST_F(PlayerPath, LowPowerShowsAboutSixtyFourFramesASecondAndPlays) {
    auto game = Start("", {"--low-power"});
    XWindow w = WaitForTitleWindow(*game);
    ASSERT_NE(w, 0u);
    const int first = FpsTextEnd(x_.Capture(w)); // "FPS: 0"
    SleepSeconds(2.5);
    int later = 1000;
    for (int i = 0; i < 3; ++i, SleepSeconds(0.2))
        later = std::min(later, FpsTextEnd(x_.Capture(w)));
    const int glyph = (first - 2) / 6; // about one character's width
    EXPECT_GT(later, first) << "the figure has not changed from 0";
    EXPECT_LT(later - first, 2 * glyph) << "more than two digits: not about 64 frames a second";
    EXPECT_TRUE(StartGame(w)) << "Space did not start a game";
    ExpectClosesWithinASecond(*game, w);
}

// An X server that stops answering for a while holds the game up, no more:
// a close asked for meanwhile ends it soon after the server answers again.
TEST_F(PlayerPath, AServerThatStopsAnsweringForAWhileHoldsTheGameUpNoMore) {
    auto game = Start();
    XWindow w = WaitForTitleWindow(*game);
    ASSERT_NE(w, 0u);
    x_.GrabServer(true);
    SleepSeconds(1.0);
    x_.RequestClose(w);
    SleepSeconds(0.5);
    x_.GrabServer(false);
    auto status = game->WaitExit(1.0);
    ASSERT_TRUE(status.has_value()) << "still running 1 s after the server answered again";
    EXPECT_EQ(*status, 0) << game->Stderr();
}

TEST_F(PlayerPath, SpaceStartsAGameAndTheShipMovesAndFires) {
    auto game = Start();
    XWindow w = WaitForTitleWindow(*game);
    ASSERT_NE(w, 0u);
    x_.AutoRepeat(false); // a held Space must not restart a game after a game over

    auto colours = SpriteColours(art_.Enemy, 0, 0, 64, 64);
    // Each key held for a while moves the ship 3 pixels per 5 ms step, 64 steps
    // a second, until it meets the edge of the screen (x 0..576, y 0..416).
    struct Move {
        const char* key;
        double seconds;
        bool horizontal;
        int sign; // +1 right or down, -1 left or up
    };
    const Move moves[] = {{"d", 1.0, true, +1},
                          {"d", 1.2, true, +1},
                          {"w", 0.5, false, -1},
                          {"s", 1.2, false, +1},
                          {"a", 0.5, true, -1}};
    size_t nextMove = 0;
    bool fired = false;
    // Enemies may end a game early; start again and go on where it ended.
    for (int attempt = 0; attempt < 12 && !(nextMove == std::size(moves) && fired); ++attempt) {
        if (!WaitForTitle(w, 5.0) || !StartGame(w))
            continue;
        Picture play = x_.Capture(w);
        EXPECT_GT(LitPixels(play, 2, 465, 60, 14), 20) << "no score line at (2, 465)";
        EXPECT_LT(TitleMatch(play), 0.5);
        if (attempt == 0) {
            bool enemies = WaitUntil(
                [&] { return CountColours(x_.Capture(w), colours, 0, 0, 640, 300) > 100; }, 3.0);
            EXPECT_TRUE(enemies) << "no enemies entering from above";
        }
        int shipX = 288, shipY = 380;
        for (; nextMove < std::size(moves); ++nextMove) {
            const Move& m = moves[nextMove];
            auto t0 = std::chrono::steady_clock::now();
            x_.KeyDown(m.key);
            SleepSeconds(m.seconds);
            x_.KeyUp(m.key);
            double held =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            SleepSeconds(0.05);
            Picture shot = x_.Capture(w);
            int from = m.horizontal ? shipX : shipY;
            int edge = m.sign < 0 ? 0 : (m.horizontal ? 576 : 416);
            int at = m.horizontal ? ShipX(shot, shipY) : ShipY(shot, shipX);
            if (at < 0)
                break; // the game ended meanwhile
            double free = from + m.sign * 192 * held;
            if (m.sign * (free - edge) > 30)
                EXPECT_EQ(at, edge) << m.key << " held to the edge";
            else
                EXPECT_NEAR(at, free, 24) << m.key << " held for " << held << " s";
            (m.horizontal ? shipX : shipY) = at;
        }
        if (nextMove < std::size(moves))
            continue;
        if (!fired) {
            int sx = shipX, sy = shipY;
            x_.KeyDown("space");
            SleepSeconds(0.9);
            Picture shot = x_.Capture(w);
            x_.KeyUp("space");
            if (ShipX(shot, sy) != sx)
                continue;
            // The bolts stand in one column above the ship, one per fire slice.
            std::vector<int> ys;
            for (int y = sy - 16; y >= 0; --y)
                if (SpriteMatch(shot, art_.PlayerBullet, 0, 0, art_.PlayerBullet.Width,
                                art_.PlayerBullet.Height, sx + 24, y) > 0.9) {
                    ys.push_back(y);
                    y -= 8;
                }
            ASSERT_GE(ys.size(), 2u) << "fewer than two bullets after 0.9 s of Space";
            // 200 ms of 5-pixel steps at 64 steps a second: about 65 pixels
            // apart. An enemy's bullet drawn over a bolt hides it from the
            // match, so a gap may span two or more slices; at least one gap
            // is a single slice.
            bool singleSlice = false;
            for (size_t i = 1; i < ys.size(); ++i) {
                int gap = ys[i - 1] - ys[i];
                int slices = std::max(1, (gap + 32) / 65);
                EXPECT_NEAR(gap, 65 * slices, 6 * slices) << "bolts " << i - 1 << " and " << i;
                singleSlice = singleSlice || slices == 1;
            }
            EXPECT_TRUE(singleSlice) << "no two bolts one fire slice apart";
            SaveScreenshot("screenshot-play.png", shot);
            fired = true;
        }
    }
    EXPECT_TRUE(nextMove == std::size(moves) && fired)
        << "every attempt ended before the checks were done";
    ExpectClosesWithinASecond(*game, w);
}

TEST_F(PlayerPath, AGameThatEndsReturnsToTheTitleWithTheFinalScore) {
    auto game = Start();
    XWindow w = WaitForTitleWindow(*game);
    ASSERT_NE(w, 0u);
    x_.AutoRepeat(false);
    bool scored = false;
    for (int gameNo = 0; gameNo < 4 && !scored; ++gameNo) {
        ASSERT_TRUE(StartGame(w));
        x_.KeyDown("space"); // fire until the game ends
        bool ended = WaitForTitle(w, 25.0);
        x_.KeyUp("space");
        ASSERT_TRUE(ended) << "the game did not return to the title screen";
        Picture title = x_.Capture(w);
        // The final-score line, when there is one, is centred under the title.
        int minX = 640, maxX = -1, lit = 0;
        for (int y = 270; y < 286; ++y)
            for (int x = 0; x < 640; ++x)
                if ((title.At(x, y) & 0xFFFFFF) == 0xFFFFFF) {
                    ++lit;
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                }
        if (lit > 60) {
            scored = true;
            SaveScreenshot("screenshot-title.png", title);
            EXPECT_NEAR((minX + maxX) / 2.0, 320.0, 6.0);
        }
    }
    EXPECT_TRUE(scored) << "no game with a score above zero";
    ExpectClosesWithinASecond(*game, w);
}

TEST_F(PlayerPath, TheMusicReachesTheAudioOutput) {
    auto game = Start();
    XWindow w = x_.WaitForWindow(GameTitle, 10.0, game->Pid());
    ASSERT_NE(w, 0u) << game->Stderr();
    SleepSeconds(3.0);
    x_.RequestClose(w);
    ASSERT_EQ(game->WaitExit(2.0).value_or(-1), 0);
    std::ifstream in(audioFile_, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 44100u) << "almost nothing reached the audio output";
    // The disk driver writes the device's own format: 32-bit float stereo.
    size_t n = bytes.size() / sizeof(float);
    std::vector<float> samples(n);
    std::memcpy(samples.data(), bytes.data(), n * sizeof(float));
    double sum = 0, peak = 0;
    for (float v : samples) {
        sum += double(v) * v;
        peak = std::max(peak, std::fabs(double(v)));
    }
    double rms = std::sqrt(sum / double(n));
    EXPECT_GT(rms, 0.01) << "silent";
    EXPECT_LT(peak, 1.0) << "clipped";
}

// P stands a game in play still: the same dimmed picture while paused and
// the music silent, then the game and the tune go on from where they stood.
// On the title screen P does nothing.
TEST_F(PlayerPath, PauseStandsTheGameAndItsMusicStillThenPlaysOn) {
    auto game = Start();
    XWindow w = WaitForTitleWindow(*game);
    ASSERT_NE(w, 0u);
    x_.AutoRepeat(false);
    x_.Focus(w);
    x_.Tap("p");
    SleepSeconds(1.5); // the tune plays on, for a fit of what comes before the pause
    EXPECT_GT(TitleMatch(x_.Capture(w)), 0.95) << "the title screen paused";
    ASSERT_TRUE(StartGame(w));
    SleepSeconds(0.3);
    x_.Tap("p");
    SleepSeconds(0.3);
    const Picture paused = x_.Capture(w);
    SleepSeconds(2.0);
    EXPECT_TRUE(x_.Capture(w).Pixels == paused.Pixels) << "the game moved while paused";
    uint32_t brightest = 0;
    long lit = 0;
    for (uint32_t p : paused.Pixels) {
        uint32_t channel = std::max({(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF});
        brightest = std::max(brightest, channel);
        lit += channel > 0x20;
    }
    EXPECT_LE(brightest, 0x7Fu) << "the paused frame is not dimmed";
    EXPECT_GT(lit, 500) << "the paused frame shows nothing";
    x_.Tap("p");
    EXPECT_TRUE(WaitUntil([&] { return x_.Capture(w).Pixels != paused.Pixels; }, 1.0))
        << "the game did not play on";
    SleepSeconds(1.5);
    ExpectClosesWithinASecond(*game, w);

    std::ifstream in(audioFile_, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Stereo heard(bytes.size() / sizeof(float) / 2 * 2);
    std::memcpy(heard.data(), bytes.data(), heard.size() * sizeof(float));
    const std::vector<double> env = Envelope(heard);
    const double from = MusicFrom(env);
    ASSERT_GE(from, 0) << "no music";
    // The pause: the longest silence, to the sample, after the music began.
    size_t start = 0, length = 0;
    for (size_t i = static_cast<size_t>(from * 100), run = 0; i < env.size(); ++i) {
        run = env[i] == 0 ? run + 1 : 0;
        if (run > length) {
            length = run;
            start = i + 1 - run;
        }
    }
    EXPECT_NEAR(static_cast<double>(length) / 100, 2.6, 0.4) << "the silence is not the pause";
    // Where the tune stood at the pause, from what came before it; what
    // comes after fits the tune best from there, not from where it would be
    // without the pause.
    const std::vector<double> before(env.begin() + static_cast<long>(from * 100),
                                     env.begin() + static_cast<long>(start));
    const Fit was = FitInTune(before, 0, 1.0);
    ASSERT_GT(was.Correlation, 0.8) << "what came before the pause is not the tune's start";
    const double stood = was.At + static_cast<double>(before.size()) / 100;
    const size_t after = start + length;
    ASSERT_GT(env.size(), after + 100) << "too little music after the pause";
    const std::vector<double> next(env.begin() + static_cast<long>(after), env.end());
    const Fit goes = FitInTune(next, 0, OfflineTune().Length);
    EXPECT_GT(goes.Correlation, 0.9);
    EXPECT_NEAR(goes.At, stood, 0.1) << "the tune did not go on where it stood";
}

} // namespace
