// Sampling the keys and moving the ship.
#include "GameTestSupport.h"

using namespace gt;

class InputTest : public WorldTest {};

TEST_F(InputTest, PollKeysReadsTheFiveKeysAsHeldOrNot) {
    struct Case {
        int32_t vk;
        VbBool* flag;
    };
    const Case cases[] = {
        {87, &KeyUp}, {83, &KeyDown}, {65, &KeyLeft}, {68, &KeyRight}, {32, &KeyFire}};
    for (const Case& held : cases) {
        TestResetWindowState();
        // Only the held bit counts: the others are toggled on but not held.
        for (const Case& c : cases)
            TestSetKeyState(c.vk, c.vk == held.vk, true);
        TestSetKeyState('Q', true); // not a game key
        PollKeys();
        for (const Case& c : cases)
            EXPECT_EQ(*c.flag, c.vk == held.vk ? VbTrue : VbFalse) << held.vk << " " << c.vk;
    }
    TestResetWindowState();
    PollKeys();
    for (const Case& c : cases)
        EXPECT_EQ(*c.flag, VbFalse);
}

TEST_F(InputTest, MovePlayerStepsThenClamps) {
    struct Case {
        bool up, down, left, right;
        int32_t x, y, wantX, wantY;
    };
    const Case cases[] = {
        {true, false, false, false, 100, 100, 100, 97},
        {false, true, false, false, 100, 100, 100, 103},
        {false, false, true, false, 100, 100, 97, 100},
        {false, false, false, true, 100, 100, 103, 100},
        {true, false, true, false, 100, 100, 97, 97},   // diagonal: 3 on each axis
        {true, true, false, false, 100, 100, 100, 100}, // opposite keys cancel
        {false, false, true, true, 100, 100, 100, 100},
        {true, false, false, false, 100, 1, 100, 0},      // -2 clamps to 0
        {false, true, false, false, 100, 415, 100, 416},  // 418 + 64 > 480
        {false, false, false, false, 100, 416, 100, 416}, // exactly at the edge
        {false, true, false, false, 100, 416, 100, 416},
        {false, false, false, true, 575, 100, 576, 100},
        {false, false, true, false, 2, 100, 0, 100},
        {false, false, false, false, 700, 900, 576, 416}, // off screen is pulled back
        {false, false, false, false, -50, -50, 0, 0},
    };
    for (const Case& c : cases) {
        KeyUp = ToVbBool(c.up);
        KeyDown = ToVbBool(c.down);
        KeyLeft = ToVbBool(c.left);
        KeyRight = ToVbBool(c.right);
        KeyFire = VbTrue; // fire never moves the ship
        Player = {c.x, c.y};
        MovePlayer();
        EXPECT_EQ(Player.X, c.wantX) << c.x << "," << c.y;
        EXPECT_EQ(Player.Y, c.wantY) << c.x << "," << c.y;
    }
}
