// The star field.
#include "GameTestSupport.h"

#include "modBackground.h"

using namespace gt;

// Steps the 200 stars with UpdateStars and checks their life cycle. An inactive star is respawned
// above the screen from random draws; an active one falls by its Speed and is freed once it passes
// 485. The tests plant stars, draws or clock readings first, then read the slots back.
class StarsTest : public WorldTest {};

TEST_F(StarsTest, FirstStepSpawnsAllStarsAboveTheScreen) {
    UpdateStars();
    for (int32_t i = 1; i <= 200; ++i) {
        const Star& s = Stars(i);
        EXPECT_EQ(s.Active, VbTrue);
        EXPECT_GE(s.X, 0);
        EXPECT_LE(s.X, 639);
        EXPECT_GE(s.Y, -200);
        EXPECT_LE(s.Y, -1);
        EXPECT_GE(s.Size, 1);
        EXPECT_LE(s.Size, 3);
        EXPECT_EQ(s.Speed, 3 * s.Size);
    }
}

// The first star field of a run comes from the clock: two runs started at
// different clock readings differ, and the same reading gives the same field.
TEST_F(StarsTest, FirstStarFieldFollowsTheClockReading) {
    auto firstField = [](int64_t reading) {
        ResetWorld();
        // Reseeding carries the old sequence on, so without this the second run at reading 31
        // would not repeat the first.
        TestResetGenerator();
        SetTestClockReading(reading);
        UpdateStars();
        return WorldPicture();
    };
    std::vector<int64_t> field = firstField(31);
    EXPECT_EQ(firstField(31), field);
    EXPECT_NE(firstField(32), field);
}

TEST_F(StarsTest, SpawnUsesTheDrawsInOrder) {
    Stars.Clear();
    // Active stars take no draws, which leaves the three queued values to slot 1.
    for (int32_t i = 2; i <= 200; ++i)
        Stars(i) = {0, 0, 3, VbTrue, 1};
    // X from 0..640, start height from 0..200, Size from 1..3.
    SetTestRndValues({0.5, 0.25, 0.99});
    UpdateStars();
    EXPECT_EQ(Stars(1).X, 320);
    // The draw gives floor(0.25 * 200) = 50, and the shift by 200 puts the star at -150, above the
    // screen.
    EXPECT_EQ(Stars(1).Y, 50 - 200);
    EXPECT_EQ(Stars(1).Size, 3);
    EXPECT_EQ(Stars(1).Speed, 9);
    EXPECT_EQ(Stars(1).Active, VbTrue);
    EXPECT_EQ(Stars(2).Y, 3); // the others fell
}

TEST_F(StarsTest, StarsFallAndAreFreedBelowTheScreen) {
    struct Case {
        int32_t y;
        uint8_t size;
        int32_t wantY;
        VbBool wantActive;
    };
    // Size 3 falls 9: 476 lands on 485 and stays, 477 lands on 486 and is freed.
    const Case cases[] = {{476, 3, 485, VbTrue},
                          {477, 3, 486, VbFalse},
                          {482, 1, 485, VbTrue},
                          {483, 1, 486, VbFalse},
                          {-10, 2, -4, VbTrue}};
    for (const Case& c : cases) {
        Stars(1) = {17, c.y, 3 * c.size, VbTrue, c.size};
        for (int32_t i = 2; i <= 200; ++i)
            Stars(i) = {0, 0, 3, VbTrue, 1};
        UpdateStars();
        EXPECT_EQ(Stars(1).Y, c.wantY) << c.y;
        EXPECT_EQ(Stars(1).X, 17);
        EXPECT_EQ(Stars(1).Active, c.wantActive) << c.y;
    }
}

TEST_F(StarsTest, AFreedStarIsRespawnedOnlyAtTheNextStep) {
    for (int32_t i = 1; i <= 200; ++i)
        Stars(i) = {5, 484, 3, VbTrue, 1};
    UpdateStars();
    for (int32_t i = 1; i <= 200; ++i)
        ASSERT_EQ(Stars(i).Active, VbFalse);
    // 484 + 3: the freed star keeps the height it fell to until the next step respawns it.
    EXPECT_EQ(Stars(1).Y, 487);
    UpdateStars();
    for (int32_t i = 1; i <= 200; ++i) {
        EXPECT_EQ(Stars(i).Active, VbTrue);
        EXPECT_LT(Stars(i).Y, 0);
    }
}
