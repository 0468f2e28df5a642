// Enemies, bullets, hits, the score and the game overs they raise.
#include "GameTestSupport.h"

#include "modCombat.h"

#include <functional>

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

// A game has just started: the ship at (288, 380), no enemy, no bullet.
class CombatTest : public WorldTest {
  protected:
    void SetUp() override {
        WorldTest::SetUp();
        StartGame();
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

// The three hit tests are one point-in-box test: the moving corner must lie
// strictly inside the target's 64 x 64 box. Each row puts the corner, after its
// step, at an offset from the box's top-left corner.
TEST_F(CombatTest, HitsNeedTheCornerStrictlyInsideTheBox) {
    enum Hit { EnemyOnShip, PlayerBulletOnEnemy, EnemyBulletOnShip };
    const char* const names[] = {"enemy on the ship", "player bullet on an enemy",
                                 "enemy bullet on the ship"};
    struct Edge {
        int32_t dx, dy;
        bool inside;
    };
    const Edge edges[] = {{0, 20, false}, {1, 20, true},  {63, 20, true}, {64, 20, false},
                          {20, 0, false}, {20, 1, true},  {20, 63, true}, {20, 64, false},
                          {1, 1, true},   {63, 63, true}, {-1, -1, false}};
    for (Hit hit : {EnemyOnShip, PlayerBulletOnEnemy, EnemyBulletOnShip}) {
        for (const Edge& c : edges) {
            ResetWorld();
            StartGame();
            Score = 3;
            ParkAllEnemies();
            const int32_t px = Player.X, py = Player.Y;
            bool got = false;
            std::string what = std::string(names[hit]) + " at +" + std::to_string(c.dx) + ",+" +
                               std::to_string(c.dy);
            switch (hit) {
            case EnemyOnShip:
                for (int32_t i = 1; i <= 5; ++i)
                    Enemies(i) = Enemy{i * 100, 0, 20000, VbTrue, 0, 0};
                Enemies(1) = Enemy{px + c.dx, py + c.dy - 1, 20000, VbTrue, 0, 1};
                UpdateEnemies();
                got = TitleScreen != VbFalse;
                EXPECT_EQ(FinalScore, got ? 3 : 0) << what;
                break;
            case PlayerBulletOnEnemy:
                Enemies(1) = Parked(100, 100);
                Bullets(1) = {100 + c.dx, 100 + c.dy + 5, 1, VbTrue, 5};
                UpdateBullets();
                got = Score == 4;
                EXPECT_EQ(Enemies(1).Alive, ToVbBool(!got)) << what;
                // The bullet flies on after a hit.
                EXPECT_EQ(Bullets(1).Active, VbTrue) << what;
                EXPECT_EQ(Bullets(1).Y, 100 + c.dy) << what;
                break;
            case EnemyBulletOnShip:
                Bullets(1) = {px + c.dx, py + c.dy - 5, 2, VbTrue, 5};
                Bullets(2) = {10, 10, 1, VbTrue, 5};
                UpdateBullets();
                got = TitleScreen != VbFalse;
                EXPECT_EQ(FinalScore, got ? 3 : 0) << what;
                // After a game over the rest of the pass finds every bullet inactive.
                EXPECT_EQ(Bullets(2).Y, got ? 10 : 5) << what;
                break;
            }
            EXPECT_EQ(got, c.inside) << what;
        }
    }
}

// An object that leaves the screen in a step is still tested for its hit in
// that same step.
TEST_F(CombatTest, LeavingObjectsStillHit) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        void (*step)();
        std::function<bool()> hit;
    };
    const Case cases[] = {
        {"enemy below the bottom",
         [] {
             ScreenHeight = 470; // the enemy passes the bottom inside the ship's box
             Player = {288, 420};
             Enemies(1) = Enemy{300, 470, 20000, VbTrue, 0, 1};
         },
         UpdateEnemies, [] { return TitleScreen != VbFalse; }},
        {"player bullet above the top",
         [] {
             Enemies(1) = Parked(100, -80);
             Bullets(1) = {120, -12, 1, VbTrue, 5};
         },
         UpdateBullets,
         [] { return Bullets(1).Active == VbFalse && Score == 1 && Enemies(1).Alive == VbFalse; }},
        {"enemy bullet below the bottom",
         [] {
             ScreenHeight = 400;
             Bullets(1) = {300, 398, 2, VbTrue, 5};
         },
         UpdateBullets, [] { return TitleScreen != VbFalse; }},
    };
    for (const Case& c : cases) {
        ResetWorld();
        StartGame();
        for (int32_t i = 1; i <= 5; ++i)
            Enemies(i) = Enemy{i * 100, 0, 20000, VbTrue, 0, 0};
        c.arrange();
        c.step();
        EXPECT_TRUE(c.hit()) << c.what;
    }
}
