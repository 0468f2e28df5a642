// The game played through the keyboard beside W, A, S and D: the arrows
// steer as the letters do, and a pause stands the whole game still.
#include "ScriptedPlay.h"

#include "pfGamepad.h"
#include "pfMusicEngine.h"
#include "pfPause.h"

#include <vector>

using namespace gt;

namespace {

class KeyPathTest : public GraphicsWorldTest {
  protected:
    void SetUp() override {
        GraphicsWorldTest::SetUp();
        if (IsSkipped())
            return;
        SetPauseCondition([] { return TitleScreen == VbFalse; });
        // With no window, DoEvents takes SDL's events while the pads' subsystem runs.
        StartGamepads();
        if (!GamepadsStarted())
            GTEST_SKIP() << "SDL's events cannot start here";
    }
    void TearDown() override {
        EndPause();
        SetPauseCondition(nullptr);
        StopGamepads();
        GraphicsWorldTest::TearDown();
    }
    // Lets go of what the script left held, so that the next run starts clean.
    static void LetGo(SteeringKeys keys) {
        KeyboardPlayer player(keys);
        player.Give(Step{true, true, true, true, true});
        player.Give(Step{});
        DoEvents();
    }
};

} // namespace

TEST_F(KeyPathTest, TheArrowsSteerAsWASDDo) {
    KeyboardPlayer letters(Letters);
    std::vector<std::vector<int64_t>> byLetters = PlayScript(letters);
    ASSERT_EQ(TitleScreen, VbFalse);
    ASSERT_NE(Player.X, 288);
    LetGo(Letters);

    KeyboardPlayer arrows(Arrows);
    ExpectSameWorlds(PlayScript(arrows), byLetters, "by the arrows");
}

// Paused after one pass for some passes of the clock, the game stands as it
// was, its tick too, with the music held; played on, it runs as the game
// that was never paused, shifted by the pause.
TEST_F(KeyPathTest, APauseStandsTheGameStillAndPlaysOnWhereItWas) {
    KeyboardPlayer plain;
    const std::vector<std::vector<int64_t>> never = PlayScript(plain);
    LetGo(Letters);

    struct Case {
        int pausedAfter; // the pass in whose message step the pause comes
        int passes;      // passes that run paused, the last of which plays on
    };
    // In play with fire held, and late in the third round; a short and a long pause.
    const Case cases[] = {{3, 1}, {14, 40}, {25, 2}};
    for (const Case& c : cases) {
        // Held through the pause, the keys stay as they were.
        std::vector<Step> steps = ThreeRounds();
        steps.insert(steps.begin() + c.pausedAfter + 1, static_cast<size_t>(c.passes),
                     steps[static_cast<size_t>(c.pausedAfter)]);
        std::vector<int32_t> ticks;
        KeyboardPlayer player;
        auto paused = PlayScript(player, steps, [&](int pass) {
            ticks.push_back(GetTickCount());
            if (pass == c.pausedAfter) {
                TogglePause([] { return TitleScreen == VbFalse; });
                EXPECT_TRUE(GamePaused());
                EXPECT_TRUE(MusicHeld.load());
            }
            if (pass == c.pausedAfter + c.passes)
                TogglePause(nullptr); // playing on needs no leave
        });
        LetGo(Letters);
        EXPECT_FALSE(GamePaused());
        EXPECT_FALSE(MusicHeld.load());
        // The paused passes show the world as it stood and read the tick it stood at.
        const size_t from = static_cast<size_t>(c.pausedAfter);
        for (size_t i = from + 1; i <= from + c.passes; ++i) {
            EXPECT_EQ(paused[i], paused[from]) << "paused pass " << i;
            EXPECT_EQ(ticks[i], ticks[from]) << "paused pass " << i;
        }
        // Then the game as if never paused, the same worlds a pause later.
        // (The loop counts the paused passes into the frames-per-second
        // figure it publishes next, so that one is left out.)
        std::vector<std::vector<int64_t>> before = never;
        std::vector<std::vector<int64_t>> after = paused;
        after.erase(after.begin() + c.pausedAfter + 1,
                    after.begin() + c.pausedAfter + 1 + c.passes);
        for (auto* run : {&before, &after})
            for (auto& world : *run)
                world[3] = 0; // FramesPerSecond
        ExpectSameWorlds(after, before, "played on after the pause");
        EXPECT_EQ(ticks.back(), 10000 + 67 * static_cast<int32_t>(never.size() - 1))
            << "the tick runs behind by the pause";
    }
}
