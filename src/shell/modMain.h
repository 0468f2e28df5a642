// Start-up, the game loop, game over and the random numbers.
#pragma once

#include "pfErrors.h"

#include <cstdint>
#include <string>

extern VbBool Running;
extern VbBool TitleScreen;
extern int32_t Score;
extern int32_t FinalScore;
extern int32_t FramesPerSecond;
extern int32_t PlayerFrame;

void Main();
void GameLoop();
void GameOver();
int32_t RandomRange(int32_t Min, int32_t Max);
VbBool FileExists(const std::string& Path);
