// The two phase transitions, the key-press rule and the close event.
#include "GameTestSupport.h"

#include "modBackground.h"
#include "modCombat.h"

using namespace gt;

class PhaseTest : public WorldTest {};

TEST_F(PhaseTest, GameOverClearsPoolsAndMovesTheScore) {
    FillWorld();
    Score = 7;
    std::vector<int64_t> before = WorldPicture();
    GameOver();
    EXPECT_EQ(TitleScreen, VbTrue);
    EXPECT_EQ(FinalScore, 7);
    EXPECT_EQ(Score, 0);
    // Only the flags are cleared: every other field, the ship and the stars stay.
    for (int32_t i = 1; i <= 5; ++i) {
        EXPECT_EQ(Enemies(i).Alive, VbFalse);
        Enemies(i).Alive = VbTrue;
    }
    for (int32_t i : {1, 2, 3, 4, 5, 6, 7, 1000}) {
        EXPECT_EQ(Bullets(i).Active, VbFalse) << i;
        Bullets(i).Active = VbTrue;
    }
    TitleScreen = VbFalse;
    Score = 7;
    FinalScore = 9;
    EXPECT_EQ(WorldPicture(), before);
}

TEST_F(PhaseTest, GameWithoutPointsClearsTheFinalScore) {
    FinalScore = 7;
    Score = 0;
    GameOver();
    EXPECT_EQ(FinalScore, 0);
}

TEST_F(PhaseTest, SpaceOnTheTitleScreenStartsAGame) {
    FillWorld();
    TitleScreen = VbTrue;
    Score = 0;
    std::vector<int64_t> before = WorldPicture();
    int16_t code = 32;
    Form_KeyPress(code);
    EXPECT_EQ(code, 32);
    EXPECT_EQ(TitleScreen, VbFalse);
    EXPECT_EQ(Player.X, 288);
    EXPECT_EQ(Player.Y, 380);
    for (int32_t i = 1; i <= 5; ++i)
        EXPECT_EQ(Enemies(i).Alive, VbFalse);
    for (int32_t i = 1; i <= 1000; ++i)
        EXPECT_EQ(Bullets(i).Active, VbFalse);
    // Nothing else changes: scores, animation frame, stars, the other fields.
    TitleScreen = VbTrue;
    Player = {100, 200};
    for (int32_t i = 1; i <= 5; ++i)
        Enemies(i).Alive = VbTrue;
    for (int32_t i : {1, 2, 3, 4, 5, 6, 7, 1000})
        Bullets(i).Active = VbTrue;
    EXPECT_EQ(WorldPicture(), before);

    // Started again from that title screen, the next enemy step brings in all five.
    StartGame();
    UpdateEnemies();
    for (int32_t i = 1; i <= 5; ++i) {
        EXPECT_EQ(Enemies(i).Alive, VbTrue);
        EXPECT_EQ(Enemies(i).Y, -64);
    }
}

// Every code but 32 on the title screen, and every code during play, changes nothing.
TEST_F(PhaseTest, OnlySpaceOnTheTitleScreenChangesAnything) {
    for (VbBool title : {VbTrue, VbFalse}) {
        for (int32_t code = 0; code <= 255; ++code) {
            if (title && code == 32)
                continue;
            ResetWorld();
            FillWorld();
            TitleScreen = title;
            std::vector<int64_t> before = WorldPicture();
            int16_t keyAscii = static_cast<int16_t>(code);
            Form_KeyPress(keyAscii);
            EXPECT_EQ(keyAscii, code);
            EXPECT_EQ(WorldPicture(), before) << "code " << code << " title " << title;
        }
    }
}

// A burst of every code, Space among them twice, handled in one DoEvents:
// the first Space starts the game and everything after it is ignored.
TEST_F(PhaseTest, ManyKeyPressesAtOnceStartOneGame) {
    auto titleWorld = [] {
        ResetWorld();
        FillWorld();
        TitleScreen = VbTrue;
        Score = 0;
    };
    titleWorld();
    int16_t space = 32;
    Form_KeyPress(space);
    std::vector<int64_t> expected = WorldPicture();

    titleWorld();
    for (int32_t code = 0; code <= 255; ++code)
        TestPostKeyPress(static_cast<int16_t>(code));
    TestPostKeyPress(32);
    Running = VbTrue;
    DoEvents();
    EXPECT_EQ(Running, VbTrue); // no key closes the game
    Running = VbFalse;
    EXPECT_EQ(WorldPicture(), expected);
}

TEST_F(PhaseTest, UnloadClearsRunningAndLeavesCancelAtZero) {
    Running = VbTrue;
    FillWorld();
    std::vector<int64_t> before = WorldPicture();
    int16_t cancel = 0;
    Form_Unload(cancel);
    EXPECT_EQ(cancel, 0);
    EXPECT_EQ(Running, VbFalse);
    EXPECT_EQ(WorldPicture(), before);

    Running = VbTrue;
    TestPostClose();
    DoEvents();
    EXPECT_EQ(Running, VbFalse);
}

TEST_F(PhaseTest, StartPositionFollowsTheScreenSize) {
    struct Case {
        int32_t w, h, x, y;
    };
    // 641 / 2 - 32 = 288.5 rounds to the even 288; 643 gives 289.5, so 290.
    for (Case c : {Case{640, 480, 288, 380}, Case{641, 480, 288, 380}, Case{643, 300, 290, 200}}) {
        ScreenWidth = c.w;
        ScreenHeight = c.h;
        PlacePlayerAtStart();
        EXPECT_EQ(Player.X, c.x) << c.w;
        EXPECT_EQ(Player.Y, c.y) << c.h;
    }
}

TEST_F(PhaseTest, FileExistsSeesOnlyRegularFiles) {
    std::string self = std::string(VORLANE_SOURCE_DIR) + "/CMakeLists.txt";
    EXPECT_EQ(FileExists(self), VbTrue);
    EXPECT_EQ(FileExists(VORLANE_SOURCE_DIR), VbFalse);
    EXPECT_EQ(FileExists(std::string(VORLANE_SOURCE_DIR) + "/*.txt"), VbFalse);
    EXPECT_EQ(FileExists(""), VbFalse);
    EXPECT_EQ(FileExists(self + ".missing"), VbFalse);
}
