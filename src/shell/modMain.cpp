// Start-up, the game loop, game over and the random numbers.
#include "modMain.h"

#include "frmMain.h"
#include "modBackground.h"
#include "modCombat.h"
#include "modD3D8.h"
#include "modInput.h"
#include "modMusic.h"
#include "modUDT.h"
#include "pfSystem.h"
#include "pfWindow.h"

#include <cmath>

VbBool Running = VbFalse;
VbBool TitleScreen = VbFalse;
int32_t Score = 0;
int32_t FinalScore = 0;
int32_t FramesPerSecond = 0;
int32_t PlayerFrame = 0;

namespace {

// A slice with interval ms runs when more than that has passed since it last
// ran; its stamp then becomes now, so missed intervals are not made up.
bool SliceDue(int32_t& Stamp, int32_t Interval, int32_t Now) {
    if (Add32(Stamp, Interval) < Now) {
        Stamp = Now;
        return true;
    }
    return false;
}

} // namespace

void Main() {
    TitleScreen = VbTrue;
    InitD3D();
    InitMusic();
    PlayMusic("music.mid");
    PlacePlayerAtStart();
    frmMain_Show();
    Running = VbTrue;
    GameLoop();
}

void PlacePlayerAtStart() {
    Player.X = RoundToInt32(ScreenWidth / 2.0 - 32);
    Player.Y = Sub32(ScreenHeight, 100);
}

void GameLoop() {
    LoopState state{};
    while (Running)
        GameLoopPass(state);
    StopMusic();
    ReleaseD3D();
    ReleaseMusic();
}

void GameLoopPass(LoopState& State) {
    int32_t now = GetTickCount();
    PollKeys();
    if (SliceDue(State.MoveStamp, 5, now))
        MovePlayer();

    // The phase is read once: a game over inside the enemy step still lets
    // the fire and bullet slices of this pass run.
    bool playing = TitleScreen == VbFalse;
    if (playing) {
        if (SliceDue(State.AnimStamp, 50, now))
            PlayerFrame = PlayerFrame == 0 ? 1 : 0;
        if (SliceDue(State.EnemyStamp, 5, now))
            UpdateEnemies();
        if (SliceDue(State.FireStamp, 200, now) && KeyFire != VbFalse)
            PlayerFire();
        if (SliceDue(State.BulletStamp, 5, now))
            UpdateBullets();
    }
    if (SliceDue(State.StarStamp, 30, now))
        UpdateStars();

    RenderFrame();
    DoEvents();

    // The pass that closes a window publishes its count and is not counted.
    if (State.FpsWindowEnd < now) {
        FramesPerSecond = State.FpsCount;
        State.FpsCount = 0;
        State.FpsWindowEnd = Add32(now, 1000);
    } else {
        State.FpsCount = Add32(State.FpsCount, 1);
    }
}

void GameOver() {
    TitleScreen = VbTrue;
    for (int32_t i = 1; i <= 5; ++i)
        Enemies(i).Alive = VbFalse;
    for (int32_t i = 1; i <= 1000; ++i)
        Bullets(i).Active = VbFalse;
    FinalScore = Score;
    Score = 0;
}

// Returns Min to Min + Max - 1, clamped into Min..Max: with Min 0 the value
// Max never comes, with Min above 1 the values past Max all become Max.
int32_t RandomRange(int32_t Min, int32_t Max) {
    Randomize();
    double r = Rnd();
    int32_t v = RoundToInt32(std::floor(r * static_cast<double>(Max)) + Min);
    if (v < Min)
        v = Min;
    if (v > Max)
        v = Max;
    return v;
}

VbBool FileExists(const std::string& Path) {
    return ToVbBool(RegularFileExists(Path));
}
