// The world records and their pools.
#include "modUDT.h"

PlayerShip Player{};
VbArray<Enemy, 1, 5> Enemies;
VbArray<Bullet, 1, 1000> Bullets;
VbArray<Star, 1, 200> Stars;
