// The world records and their pools. Every pool is indexed from 1 and all
// zero at start; a slot is free while its Alive or Active flag is false.
#pragma once

#include "pfArrays.h"
#include "pfErrors.h"

#include <cstdint>

struct PlayerShip {
    int32_t X; // left edge
    int32_t Y; // top edge
};

struct Enemy {
    int32_t X;
    int32_t Y;
    int32_t LastShot; // tick of the last shot attempt; kept when the slot is reused
    VbBool Alive;
    int32_t SpeedX;
    int32_t SpeedY;
};

struct Bullet {
    int32_t X;
    int32_t Y;
    uint8_t Owner; // 1 player, 2 enemy
    VbBool Active;
    int32_t Speed;
};

struct Star {
    int32_t X;
    int32_t Y;
    int32_t Speed;
    VbBool Active;
    uint8_t Size;
};

extern PlayerShip Player;
extern VbArray<Enemy, 1, 5> Enemies;
extern VbArray<Bullet, 1, 1000> Bullets;
extern VbArray<Star, 1, 200> Stars;
