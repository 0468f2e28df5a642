// Enemies, bullets, hits and the score.
#pragma once

#include <cstdint>

void PlayerFire();
void UpdateEnemies();
void EnemyFire(int32_t EnemyIndex);
void UpdateBullets();
