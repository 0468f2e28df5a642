// make_tapes: records the golden tapes the suite replays, from scripted
// input on a simulated clock, without a window.
//
// Usage: make_tapes <output folder>
//
// Each tape is a run of the real game loop and frame: a second on the title
// screen, Space, then a game with fire held in which the ship takes the move
// that stays clear longest of what comes down on it (low, and under the
// lowest enemy, where it can), until it is hit or, after 60 s, weaves until
// it is; a second on the title screen and a restart, over and over until two
// games are over and one of them lasted 60 s; then the window is closed.
// "steady" runs a pass at each step of the clock (as low power does),
// "flat" a pass every 3 ms (as flat out does, with quiet passes between the
// steps). The input reaches the game as key events do, at the end of a pass.
// Every run of the tool writes the same bytes.
#include "frmMain.h"
#include "modD3D8.h"
#include "modDigest.h"
#include "modInput.h"
#include "modMain.h"
#include "modUDT.h"
#include "pfD3D8Testing.h"
#include "pfSystemTesting.h"
#include "pfTape.h"
#include "pfTickInternal.h"
#include "pfTickTesting.h"
#include "pfWindowTesting.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr int64_t Ms = 1000000;

// Devices made without a window: the frames are drawn, and shown nowhere.
struct NoWindow : D3DCreationObserver {
    bool FailsCreation(uint32_t) override { return false; }
    bool FailsDisplayMode() override { return false; }
    bool AllowsNoWindow() override { return true; }
};

struct TapeScript {
    const char* Name;
    int64_t PassNs;    // simulated time from one pass to the next
    int64_t PatternMs; // how long the ship keeps one direction
};

// The start the program has when its loop takes over, without a device.
void StartWorld() {
    Enemies.Clear();
    Bullets.Clear();
    Stars.Clear();
    Score = FinalScore = FramesPerSecond = PlayerFrame = 0;
    KeyUp = KeyDown = KeyLeft = KeyRight = KeyFire = VbFalse;
    TestResetWindowState();
    ScreenWidth = 640;
    ScreenHeight = 480;
    TitleScreen = VbTrue;
    PlacePlayerAtStart();
    TestResetGenerator();
    SetWindowEventHandlers(Form_KeyPress, Form_Unload);
    static NoWindow noWindow;
    SetD3DCreationObserver(&noWindow);
    InitD3D(); // the frames read the tick as the game's do
    Running = VbTrue;
}

// How many steps of the clock the ship, moving (dx, dy) at each from now on,
// stays clear of every enemy and enemy bullet as they move (a hit is the
// top-left corner of one strictly inside the ship's box), up to Horizon.
constexpr int32_t Horizon = 64;

int32_t StepsClear(int32_t dx, int32_t dy) {
    for (int32_t k = 1; k <= Horizon; ++k) {
        const int32_t x = std::clamp(Player.X + 3 * dx * k, 0, 576);
        const int32_t y = std::clamp(Player.Y + 3 * dy * k, 0, 416);
        auto hits = [&](int32_t cx, int32_t cy) {
            return x < cx && cx < x + 64 && y < cy && cy < y + 64;
        };
        for (int32_t i = 1; i <= 5; ++i) {
            const Enemy& e = Enemies(i);
            if (!e.Alive)
                continue;
            const int32_t ex = e.X + e.SpeedX * k, ey = e.Y + e.SpeedY * k;
            // A shot it may fire starts at its foot: keep out of its line
            // while it is close above.
            const int32_t shot = ex + 24;
            if (hits(ex, ey) || (x < shot && shot < x + 64 && ey + 64 > y - 140 && ey < y))
                return k;
        }
        for (int32_t i = 1; i <= 1000; ++i) {
            const Bullet& b = Bullets(i);
            if (b.Active && b.Owner == 2 && hits(b.X, b.Y + 5 * k))
                return k;
        }
    }
    return Horizon + 1;
}

struct Move {
    int32_t Dx, Dy;
};

// Which way the ship goes: the move that stays clear longest; among those,
// down (the lower, the longer what comes down takes), then towards where
// its shots reach the lowest enemy high enough above it, away from the walls.
Move Steer() {
    int32_t target = 288, targetY = INT32_MIN;
    for (int32_t i = 1; i <= 5; ++i) {
        const Enemy& e = Enemies(i);
        if (e.Alive && e.Y > targetY && e.Y < Player.Y - 150)
            target = std::clamp(e.X + 34, 40, 536), targetY = e.Y;
    }
    const int32_t wanted = std::abs(target - Player.X) <= 2 ? 0 : target > Player.X ? 1 : -1;
    Move best{0, 0};
    int32_t bestScore = INT32_MIN;
    for (int32_t dy : {1, 0, -1})
        for (int32_t dx : {wanted, 0, -1, 1}) {
            const int32_t score =
                StepsClear(dx, dy) * 16 + (dy == 1 ? 2 : 0) + (dx == wanted ? 1 : 0);
            if (score > bestScore)
                best = {dx, dy}, bestScore = score;
        }
    return best;
}

// The keys held at time ms into a game: fire always, and the move that
// stays clear; past carefulMs the ship stops dodging and weaves until it is hit.
void SteerAt(int64_t ms, int64_t patternMs, int64_t carefulMs) {
    Move move = Steer();
    if (ms >= carefulMs)
        move = {ms / patternMs % 2 == 0 ? -1 : 1, 1};
    TestPostKeyState('A', move.Dx < 0);
    TestPostKeyState('D', move.Dx > 0);
    TestPostKeyState('W', move.Dy < 0);
    TestPostKeyState('S', move.Dy > 0);
    TestPostKeyState(32, true);
}

void ReleaseKeys() {
    for (int32_t key : {int32_t{'A'}, int32_t{'D'}, int32_t{'W'}, int32_t{'S'}, int32_t{32}})
        TestPostKeyState(key, false);
}

// Records one tape, and says how large it is and how it ended.
void Record(const TapeScript& script, const std::string& folder) {
    const std::string path = folder + "/golden-" + script.Name + ".vtape";
    SetTestTickCount(10000);
    SetTestClockReading(1);
    StartWorld();
    SetWorldDigest(WorldDigest);
    StartTape(TapeMode::Record, path, VORLANE_VERSION);
    LoopState loop{};
    int64_t gameStartMs = 0, titleSinceMs = 0, longestMs = 0;
    int gamesOver = 0;
    bool playing = false, closing = false;
    for (int64_t ns = 0; Running; ns += script.PassNs) {
        const int64_t ms = ns / Ms;
        SetTestTickCount(TickFromElapsed(ns));
        // The clock's reading moves on within a pass as well as between them.
        SetTestClockReading(ns + 7919);
        if (playing && TitleScreen != VbFalse) { // the ship was hit
            playing = false;
            ++gamesOver;
            longestMs = std::max(longestMs, ms - gameStartMs);
            titleSinceMs = ms;
            ReleaseKeys();
        }
        if (!playing && !closing && ms - titleSinceMs >= 1000) {
            if ((gamesOver >= 2 && longestMs >= 60000) || ms >= 600000) {
                TestPostClose();
                closing = true;
            } else {
                TestPostKeyPress(32);
                playing = true;
                gameStartMs = ms;
            }
        }
        if (playing)
            SteerAt(ms - gameStartMs, script.PatternMs, 60000);
        GameLoopPass(loop);
    }
    FinishTape();
    StartTape(TapeMode::Off, "", VORLANE_VERSION);
    ReleaseD3D();
    std::printf("%s: %ju bytes, %.1f s, %d games over, the longest %.1f s, final score %d\n",
                path.c_str(), static_cast<uintmax_t>(std::filesystem::file_size(path)),
                static_cast<double>(GetTickCount() - 10000) / 1000.0, gamesOver,
                static_cast<double>(longestMs) / 1000.0,
                TitleScreen != VbFalse ? FinalScore : Score);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_tapes <output folder>\n");
        return 2;
    }
    const TapeScript scripts[] = {{"steady", 15625000, 1500}, {"flat", 3 * Ms, 1100}};
    for (const TapeScript& script : scripts)
        Record(script, argv[1]);
    return 0;
}
