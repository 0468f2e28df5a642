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

// What one run of the game loop keeps between its passes: the tick at which
// each timed slice last ran, and the frames-per-second window.
struct LoopState {
    int32_t MoveStamp;
    int32_t AnimStamp;
    int32_t EnemyStamp;
    int32_t FireStamp;
    int32_t BulletStamp;
    int32_t StarStamp;
    int32_t FpsWindowEnd;
    int32_t FpsCount;
};

void Main();
void GameLoop();
// One pass of the game loop: slices, frame, window messages, frame count.
void GameLoopPass(LoopState& State);
void GameOver();
int32_t RandomRange(int32_t Min, int32_t Max);
VbBool FileExists(const std::string& Path);
// Puts the ship at its start position, centred near the bottom.
void PlacePlayerAtStart();
