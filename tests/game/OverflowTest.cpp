// Sums that leave their width are errors, never a wrap-around. No game
// reaches these states; each row forces one.
#include "GameTestSupport.h"

#include "modCombat.h"

#include <functional>

using namespace gt;

// Pushes one sum per table row past INT32_MAX and expects the checked arithmetic to raise
// ErrOverflow. The world is reset and a game started before each row, which then plants its own
// extreme values and runs a single step.
class OverflowTest : public WorldTest {};

TEST_F(OverflowTest, CheckedSumsRaiseOverflow) {
    struct Case {
        const char* what;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"enemy step",
         [] {
             Enemies(1) = Enemy{0, INT32_MAX - 1, 0, VbTrue, 0, 5};
             UpdateEnemies();
         }},
        {"score",
         [] {
             Score = INT32_MAX;
             Enemies(1) = Enemy{100, 100, 0, VbTrue, 0, 1};
             Bullets(1) = {120, 125, 1, VbTrue, 5};
             UpdateBullets();
         }},
        {"ship step",
         [] {
             KeyDown = VbTrue;
             Player = {0, INT32_MAX - 1};
             MovePlayer();
         }},
        {"slice stamp",
         [] {
             LoopState s{INT32_MAX - 2, 0, 0, 0, 0, 0, 0, 0};
             GameLoopPass(s);
         }},
        {"random draw",
         [] {
             // floor(0.9 * INT32_MAX) + INT32_MAX already leaves the width, so the error must come
             // before the clamp to the maximum could hide it.
             SetTestRndValues({0.9});
             RandomRange(INT32_MAX, INT32_MAX);
         }},
    };
    for (const Case& c : cases) {
        ResetWorld();
        StartGame();
        // Stays 0 when nothing is thrown, so a silent wrap fails the comparison too.
        int32_t number = 0;
        try {
            c.run();
        } catch (const VbError& e) {
            number = e.Number;
        }
        EXPECT_EQ(number, ErrOverflow) << c.what;
    }
}
