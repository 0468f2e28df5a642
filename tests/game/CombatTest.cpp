// Enemies, bullets, hits, the score and the game overs they raise.
#include "GameTestSupport.h"

#include "modCombat.h"

using namespace gt;

namespace {

// An enemy far above the ship that will not leave the screen this step.
Enemy Parked(int32_t x, int32_t y) {
    return Enemy{x, y, 0, VbTrue, 0, 1};
}

// Parks every enemy where no bullet or ship meets it.
void ParkAllEnemies() {
    for (int32_t i = 1; i <= 5; ++i)
        Enemies(i) = Parked(i * 100, 0);
}

} // namespace

class CombatTest : public WorldTest {
  protected:
    void SetUp() override {
        WorldTest::SetUp();
        Player = {288, 380};
    }
};

TEST_F(CombatTest, PlayerShotLeavesFromTheShip) {
    PlayerFire();
    const Bullet& b = Bullets(1);
    EXPECT_EQ(b.Active, VbTrue);
    EXPECT_EQ(b.Owner, 1);
    EXPECT_EQ(b.X, 312);
    EXPECT_EQ(b.Y, 380);
    EXPECT_EQ(b.Speed, 5);
    ParkAllEnemies();
    UpdateBullets();
    EXPECT_EQ(b.X, 312);
    EXPECT_EQ(b.Y, 375);
}

TEST_F(CombatTest, EnemyShotLeavesBelowTheEnemy) {
    Enemies(3) = Parked(100, 50);
    EnemyFire(3);
    const Bullet& b = Bullets(1);
    EXPECT_EQ(b.Active, VbTrue);
    EXPECT_EQ(b.Owner, 2);
    EXPECT_EQ(b.X, 124);
    EXPECT_EQ(b.Y, 114);
    EXPECT_EQ(b.Speed, 5);
    EXPECT_THROW(EnemyFire(6), VbError);
}

TEST_F(CombatTest, ShotsTakeTheLowestFreeSlot) {
    for (int32_t i = 1; i <= 10; ++i)
        PlayerFire();
    EXPECT_EQ(CountBullets(1), 10);
    Bullets(3).Active = VbFalse;
    Player.X = 0;
    PlayerFire();
    EXPECT_EQ(Bullets(3).Active, VbTrue);
    EXPECT_EQ(Bullets(3).X, 24);
    EXPECT_EQ(Bullets(11).Active, VbFalse);
}

TEST_F(CombatTest, FullPoolDropsShotsButTheEnemyStillWaits) {
    for (int32_t i = 1; i <= 1000; ++i)
        Bullets(i) = {7, 7, 1, VbTrue, 5};
    ParkAllEnemies();
    std::vector<int64_t> before = WorldPicture();
    PlayerFire();
    EnemyFire(1);
    EXPECT_EQ(WorldPicture(), before);

    SetTestTickCount(20000);
    UpdateEnemies(); // LastShot 0 lies far back: every enemy tries to fire
    for (int32_t i = 1; i <= 5; ++i)
        EXPECT_EQ(Enemies(i).LastShot, 20000);
    for (int32_t i = 1; i <= 1000; ++i)
        EXPECT_EQ(Bullets(i).X, 7);
}

TEST_F(CombatTest, SpawnValuesAndDriftBySide) {
    struct Case {
        double rx, rSpeedY, rSpeedX;
        int32_t wantX, wantSpeedY, wantSpeedX;
    };
    // X = floor(r * 576), SpeedY = floor(r * 5) + 1 clamped to 5, SpeedX from 0..2.
    const Case cases[] = {
        {0.0, 0.0, 0.0, 0, 1, 0},
        {0.5, 0.5, 0.9, 288, 3, 1},
        {0.999, 0.999, 0.9, 575, 5, -1},
        {0.99, 0.3, 0.1, 570, 2, -2},
        {0.5569, 0.8, 0.6, 320, 5, 7}, // exactly 320: SpeedX stays as it was
        {321.5 / 576, 0.2, 0.0, 321, 2, -2},
        {319.5 / 576, 0.2, 0.7, 319, 2, 1},
    };
    for (const Case& c : cases) {
        Enemies.Clear();
        Enemies(1).SpeedX = 7;
        Enemies(1).LastShot = 4321;
        for (int32_t i = 2; i <= 5; ++i)
            Enemies(i) = Parked(i * 100, 0);
        SetTestRndValues({c.rx, c.rSpeedY, c.rSpeedX});
        UpdateEnemies();
        SetTestRndValues({});
        const Enemy& e = Enemies(1);
        EXPECT_EQ(e.Alive, VbTrue);
        EXPECT_EQ(e.X, c.wantX) << c.rx;
        EXPECT_EQ(e.Y, -64);
        EXPECT_EQ(e.SpeedY, c.wantSpeedY) << c.rSpeedY;
        EXPECT_EQ(e.SpeedX, c.wantSpeedX) << c.rx;
        EXPECT_EQ(e.LastShot, 4321);
    }
}

TEST_F(CombatTest, FreshSlotAtTheMiddleFallsStraight) {
    for (int32_t i = 2; i <= 5; ++i)
        Enemies(i) = Parked(i * 100, 0);
    SetTestRndValues({320.5 / 576, 0.0});
    UpdateEnemies();
    EXPECT_EQ(Enemies(1).X, 320);
    EXPECT_EQ(Enemies(1).SpeedX, 0);
}

TEST_F(CombatTest, DriftDirectionHoldsOverManySpawns) {
    for (int32_t n = 0; n < 2000; ++n) {
        Enemies.Clear();
        UpdateEnemies();
        for (int32_t i = 1; i <= 5; ++i) {
            const Enemy& e = Enemies(i);
            ASSERT_GE(e.X, 0);
            ASSERT_LE(e.X, 575);
            ASSERT_GE(e.SpeedY, 1);
            ASSERT_LE(e.SpeedY, 5);
            if (e.X > 320) {
                ASSERT_TRUE(e.SpeedX == -2 || e.SpeedX == -1) << e.X << " " << e.SpeedX;
            } else if (e.X < 320) {
                ASSERT_TRUE(e.SpeedX == 0 || e.SpeedX == 1) << e.X << " " << e.SpeedX;
            }
        }
    }
}

TEST_F(CombatTest, SpawnedEnemyDoesNothingElseThatStep) {
    Player = {0, 0};
    SetTestRndValues({1.0 / 576 + 1e-9, 0.0, 0.0}); // X 1, Y -64: nowhere near
    Enemies.Clear();
    for (int32_t i = 2; i <= 5; ++i)
        Enemies(i) = Parked(i * 100, 100);
    UpdateEnemies();
    EXPECT_EQ(Enemies(1).Y, -64);
    EXPECT_EQ(CountBullets(2), 4); // only the four live enemies fired
}

TEST_F(CombatTest, EnemyMovesThenFiresByDelay) {
    Enemies(1) = Enemy{100, 50, 9000, VbTrue, -2, 3};
    for (int32_t i = 2; i <= 5; ++i)
        Enemies(i) = Enemy{i * 100, 0, 10000, VbTrue, 0, 1};
    SetTestTickCount(10000);
    // Enemy 1: delay 500 + floor(0.1 * 3000) = 800; 9000 + 800 < 10000 fires.
    // The others: LastShot 10000 never fires now.
    SetTestRndValues({0.1, 0.0, 0.0, 0.0, 0.0});
    UpdateEnemies();
    EXPECT_EQ(Enemies(1).X, 98);
    EXPECT_EQ(Enemies(1).Y, 53);
    EXPECT_EQ(Enemies(1).LastShot, 10000);
    ASSERT_EQ(CountBullets(2), 1);
    EXPECT_EQ(Bullets(1).X, 98 + 24);
    EXPECT_EQ(Bullets(1).Y, 53 + 64);
    for (int32_t i = 2; i <= 5; ++i)
        EXPECT_EQ(Enemies(i).LastShot, 10000);

    // A delay that just reaches now does not fire: 9200 + 800 is not below 10000.
    Bullets.Clear();
    Enemies(1).LastShot = 9200;
    SetTestRndValues({0.1, 0.0, 0.0, 0.0, 0.0});
    UpdateEnemies();
    EXPECT_EQ(CountBullets(2), 0);
    EXPECT_EQ(Enemies(1).LastShot, 9200);
}

TEST_F(CombatTest, FirstEnemiesFireAtTheirFirstStep) {
    SetTestTickCount(10000);
    UpdateEnemies(); // spawn
    EXPECT_EQ(CountBullets(2), 0);
    Player = {0, 1000}; // out of reach
    UpdateEnemies();    // LastShot 0 + at most 3000 < 10000
    EXPECT_EQ(CountBullets(2), 5);
    for (int32_t i = 1; i <= 5; ++i)
        EXPECT_EQ(Enemies(i).LastShot, 10000);
}

TEST_F(CombatTest, EnemiesLeavingTheScreenAreFreed) {
    struct Case {
        int32_t x, y; // after the move
        VbBool alive;
    };
    const Case cases[] = {{100, 480, VbTrue},  {100, 481, VbFalse}, {-64, 100, VbTrue},
                          {-65, 100, VbFalse}, {640, 100, VbTrue},  {641, 100, VbFalse}};
    for (const Case& c : cases) {
        Player = {0, 0};
        Enemies(1) = Enemy{c.x, c.y - 1, 20000, VbTrue, 0, 1};
        for (int32_t i = 2; i <= 5; ++i)
            Enemies(i) = Enemy{i * 100, 100, 20000, VbTrue, 0, 0};
        UpdateEnemies();
        EXPECT_EQ(Enemies(1).Alive, c.alive) << c.x << "," << c.y;
        EXPECT_EQ(Enemies(1).X, c.x);
        EXPECT_EQ(Enemies(1).Y, c.y);
    }
}

// The enemy's corner must lie strictly inside the ship's box.
TEST_F(CombatTest, EnemyReachingTheShipEndsTheGame) {
    struct Case {
        int32_t x, y;
        bool over;
    };
    const Case cases[] = {{289, 381, true},  {351, 443, true},  {288, 400, false},
                          {352, 400, false}, {300, 380, false}, {300, 444, false},
                          {200, 400, false}};
    for (const Case& c : cases) {
        ResetWorld();
        Player = {288, 380};
        Score = 3;
        Enemies(1) = Enemy{c.x, c.y - 1, 20000, VbTrue, 0, 1};
        for (int32_t i = 2; i <= 5; ++i)
            Enemies(i) = Enemy{i * 100, 0, 20000, VbTrue, 0, 0};
        UpdateEnemies();
        EXPECT_EQ(TitleScreen, ToVbBool(c.over)) << c.x << "," << c.y;
        EXPECT_EQ(FinalScore, c.over ? 3 : 0);
    }
}

TEST_F(CombatTest, LeavingEnemyIsStillTestedAgainstTheShip) {
    Player = {288, 420};
    ScreenHeight = 470; // the enemy passes the bottom while inside the ship's box
    Enemies(1) = Enemy{300, 470, 20000, VbTrue, 0, 1};
    for (int32_t i = 2; i <= 5; ++i)
        Enemies(i) = Enemy{i * 100, 0, 20000, VbTrue, 0, 0};
    UpdateEnemies();
    EXPECT_EQ(TitleScreen, VbTrue);
}

// Enemy 2 reaches the ship: 3 to 5 are spawned anew in the same pass and 2 stays free.
TEST_F(CombatTest, GameOverInsideTheEnemyPass) {
    SetTestTickCount(10000);
    Enemies(1) = Enemy{100, 0, 10000, VbTrue, 0, 1};
    Enemies(2) = Enemy{300, 390, 10000, VbTrue, 0, 1};
    for (int32_t i = 3; i <= 5; ++i)
        Enemies(i) = Enemy{i * 100, 10, 10000, VbTrue, 0, 1};
    UpdateEnemies();
    EXPECT_EQ(TitleScreen, VbTrue);
    EXPECT_EQ(Enemies(1).Alive, VbFalse);
    EXPECT_EQ(Enemies(1).Y, 1);
    EXPECT_EQ(Enemies(2).Alive, VbFalse);
    EXPECT_EQ(Enemies(2).Y, 391);
    for (int32_t i = 3; i <= 5; ++i) {
        EXPECT_EQ(Enemies(i).Alive, VbTrue);
        EXPECT_EQ(Enemies(i).Y, -64);
    }
}

TEST_F(CombatTest, PlayerBulletHitsStrictlyInsideAndFliesOn) {
    struct Case {
        int32_t bx, by; // after the move
        int32_t score;
    };
    // Enemy at (100, 100).
    const Case cases[] = {{100, 120, 0}, {101, 120, 1}, {163, 163, 1}, {164, 120, 0},
                          {120, 100, 0}, {120, 101, 1}, {120, 164, 0}};
    for (const Case& c : cases) {
        ResetWorld();
        ParkAllEnemies();
        Enemies(1) = Parked(100, 100);
        Bullets(1) = {c.bx, c.by + 5, 1, VbTrue, 5};
        UpdateBullets();
        EXPECT_EQ(Score, c.score) << c.bx << "," << c.by;
        EXPECT_EQ(Enemies(1).Alive, ToVbBool(c.score == 0)) << c.bx << "," << c.by;
        EXPECT_EQ(Bullets(1).Active, VbTrue);
        EXPECT_EQ(Bullets(1).Y, c.by);
    }
}

TEST_F(CombatTest, ScoringTwice) {
    ParkAllEnemies();
    // One bullet inside two overlapping enemies, one of them already dead.
    Enemies(1) = Parked(100, 100);
    Enemies(2) = Parked(110, 110);
    Enemies(2).Alive = VbFalse;
    Bullets(1) = {130, 135, 1, VbTrue, 5};
    UpdateBullets();
    EXPECT_EQ(Score, 2);

    // Two bullets inside one enemy in the same step.
    Score = 0;
    Bullets.Clear();
    Bullets(4) = {130, 135, 1, VbTrue, 5};
    Bullets(9) = {140, 135, 1, VbTrue, 5};
    Enemies(2).X = 400;
    UpdateBullets();
    EXPECT_EQ(Score, 2);
    EXPECT_EQ(Bullets(4).Active, VbTrue);
    EXPECT_EQ(Bullets(9).Active, VbTrue);
}

TEST_F(CombatTest, BulletsLeavingTheScreenAreFreed) {
    struct Case {
        uint8_t owner;
        int32_t y; // after the move
        VbBool active;
    };
    const Case cases[] = {{1, -16, VbTrue},
                          {1, -17, VbFalse},
                          {2, 480, VbTrue},
                          {2, 481, VbFalse},
                          {3, 1000, VbTrue}};
    for (const Case& c : cases) {
        ParkAllEnemies();
        Player = {0, 0};
        int32_t start = c.owner == 1 ? c.y + 5 : c.owner == 2 ? c.y - 5 : c.y;
        Bullets(1) = {600, start, c.owner, VbTrue, 5};
        UpdateBullets();
        EXPECT_EQ(Bullets(1).Active, c.active) << int(c.owner) << " " << c.y;
        EXPECT_EQ(Bullets(1).Y, c.y);
        EXPECT_EQ(Bullets(1).X, 600);
    }
}

TEST_F(CombatTest, BulletFreedAtTheTopStillHits) {
    ParkAllEnemies();
    Enemies(1) = Parked(100, -80);
    Bullets(1) = {120, -12, 1, VbTrue, 5};
    UpdateBullets();
    EXPECT_EQ(Bullets(1).Active, VbFalse);
    EXPECT_EQ(Score, 1);
    EXPECT_EQ(Enemies(1).Alive, VbFalse);
}

TEST_F(CombatTest, EnemyBulletReachingTheShipEndsTheGame) {
    struct Case {
        int32_t bx, by;
        bool over;
    };
    const Case cases[] = {{289, 381, true},  {288, 400, false}, {351, 443, true},
                          {352, 400, false}, {300, 380, false}, {300, 444, false}};
    for (const Case& c : cases) {
        ResetWorld();
        Player = {288, 380};
        ParkAllEnemies();
        Score = 5;
        Bullets(1) = {c.bx, c.by - 5, 2, VbTrue, 5};
        Bullets(2) = {10, 10, 1, VbTrue, 5};
        UpdateBullets();
        EXPECT_EQ(TitleScreen, ToVbBool(c.over)) << c.bx << "," << c.by;
        // After a game over the rest of the pass finds every bullet inactive.
        EXPECT_EQ(Bullets(2).Y, c.over ? 10 : 5);
        EXPECT_EQ(FinalScore, c.over ? 5 : 0);
    }
}

TEST_F(CombatTest, LeavingEnemyBulletIsStillTestedAgainstTheShip) {
    ScreenHeight = 400;
    Player = {288, 380};
    ParkAllEnemies();
    Bullets(1) = {300, 398, 2, VbTrue, 5};
    UpdateBullets();
    EXPECT_EQ(Bullets(1).Active, VbFalse);
    EXPECT_EQ(TitleScreen, VbTrue);
}

TEST_F(CombatTest, ArithmeticFaultsAreErrors) {
    Enemies(1) = Enemy{0, INT32_MAX - 1, 0, VbTrue, 0, 5};
    try {
        UpdateEnemies();
        FAIL() << "no error";
    } catch (const VbError& e) {
        EXPECT_EQ(e.Number, ErrOverflow);
    }
    ResetWorld();
    Score = INT32_MAX;
    ParkAllEnemies();
    Enemies(1) = Parked(100, 100);
    Bullets(1) = {120, 125, 1, VbTrue, 5};
    EXPECT_THROW(UpdateBullets(), VbError);
}
