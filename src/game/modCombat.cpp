// Enemies, bullets, hits and the score.
#include "modCombat.h"

#include "modD3D8.h"
#include "modMain.h"
#include "modUDT.h"
#include "pfSystem.h"

namespace {

// The first inactive bullet slot, or 0 when all are in flight.
int32_t FreeBulletSlot() {
    for (int32_t i = 1; i <= 1000; ++i)
        if (!Bullets(i).Active)
            return i;
    return 0;
}

// The point lies strictly inside the 64 x 64 box at (boxX, boxY).
bool InsideBox(int32_t X, int32_t Y, int32_t BoxX, int32_t BoxY) {
    return BoxX < X && X < Add32(BoxX, 64) && BoxY < Y && Y < Add32(BoxY, 64);
}

void SpawnEnemy(Enemy& e) {
    e.X = RandomRange(0, Sub32(ScreenWidth, 64));
    e.Y = -64;
    e.Alive = VbTrue;
    e.SpeedY = RandomRange(1, 5);
    // Right of the middle drifts left, left of it falls straight or drifts
    // right; exactly in the middle keeps the slot's previous SpeedX.
    double middle = ScreenWidth / 2.0;
    if (e.X > middle)
        e.SpeedX = Sub32(RandomRange(0, 2), 2);
    else if (e.X < middle)
        e.SpeedX = RandomRange(0, 2);
}

} // namespace

void PlayerFire() {
    int32_t slot = FreeBulletSlot();
    if (slot == 0)
        return;
    Bullet& b = Bullets(slot);
    b.Owner = 1;
    b.X = Add32(Add32(Player.X, 32), -8);
    b.Y = Player.Y;
    b.Active = VbTrue;
    b.Speed = 5;
}

void EnemyFire(int32_t EnemyIndex) {
    int32_t slot = FreeBulletSlot();
    if (slot == 0)
        return;
    const Enemy& e = Enemies(EnemyIndex);
    Bullet& b = Bullets(slot);
    b.Owner = 2;
    b.X = Add32(Add32(e.X, 32), -8);
    b.Y = Add32(e.Y, 64);
    b.Active = VbTrue;
    b.Speed = 5;
}

void UpdateEnemies() {
    for (int32_t i = 1; i <= 5; ++i) {
        Enemy& e = Enemies(i);
        if (!e.Alive) {
            SpawnEnemy(e);
            continue;
        }
        e.Y = Add32(e.Y, e.SpeedY);
        e.X = Add32(e.X, e.SpeedX);

        // A fresh delay at every step: the longer since the last shot, the
        // likelier the next one.
        int32_t now = GetTickCount();
        int32_t delay = RandomRange(500, 3000);
        if (Add32(e.LastShot, delay) < now) {
            EnemyFire(i);
            e.LastShot = GetTickCount();
        }

        if (e.Y > ScreenHeight)
            e.Alive = VbFalse;
        if (Add32(e.X, 64) < 0)
            e.Alive = VbFalse;
        if (e.X > ScreenWidth)
            e.Alive = VbFalse;
        // Tested even for an enemy that has just left the screen.
        if (InsideBox(e.X, e.Y, Player.X, Player.Y))
            GameOver();
    }
}

void UpdateBullets() {
    for (int32_t i = 1; i <= 1000; ++i) {
        Bullet& b = Bullets(i);
        if (!b.Active)
            continue;
        if (b.Owner == 1) {
            b.Y = Sub32(b.Y, b.Speed);
            if (Add32(b.Y, 16) < 0)
                b.Active = VbFalse;
            // A hit frees the enemy but not the bullet, which flies on and
            // may hit again; dead enemies are tested as well.
            for (int32_t j = 1; j <= 5; ++j) {
                Enemy& e = Enemies(j);
                if (InsideBox(b.X, b.Y, e.X, e.Y)) {
                    e.Alive = VbFalse;
                    Score = Add32(Score, 1);
                }
            }
        } else if (b.Owner == 2) {
            b.Y = Add32(b.Y, b.Speed);
            if (b.Y > ScreenHeight)
                b.Active = VbFalse;
            if (InsideBox(b.X, b.Y, Player.X, Player.Y))
                GameOver();
        }
    }
}
