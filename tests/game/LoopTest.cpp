// One pass of the game loop: the timed slices, the phase, the frame count
// and the close.
#include "GameTestSupport.h"

#include "modMusic.h"
#include "pfMessageBoxTesting.h"
#include "pfTickInternal.h"

#include <algorithm>
#include <utility>

using namespace gt;

namespace {

// What each slice leaves behind, so a pass shows which slices ran: the ship
// steps right, the animation flips, enemy 1 falls, a shot leaves, bullet 1
// rises and star 1 falls.
void ArrangeObservableWorld() {
    StartGame();
    Player = {100, 200};
    TestSetKeyState(68, true); // D
    TestSetKeyState(32, true); // Space
    for (int32_t i = 1; i <= 5; ++i)
        Enemies(i) = Enemy{i * 100, 0, INT32_MAX - 5000, VbTrue, 0, 1};
    Bullets(1) = {600, 300, 1, VbTrue, 5};
    for (int32_t i = 1; i <= 200; ++i)
        Stars(i) = {i, 0, 3, VbTrue, 1};
}

struct Ran {
    bool move, anim, enemy, fire, bullet, star;
};

Ran WhatRan(int32_t frameBefore) {
    return Ran{Player.X == 103,      PlayerFrame != frameBefore, Enemies(1).Y == 1,
               CountBullets(1) == 2, Bullets(1).Y == 295,        Stars(1).Y == 3};
}

void ExpectRan(const Ran& got, const Ran& want, const std::string& what) {
    EXPECT_EQ(got.move, want.move) << what << ": movement";
    EXPECT_EQ(got.anim, want.anim) << what << ": animation";
    EXPECT_EQ(got.enemy, want.enemy) << what << ": enemies";
    EXPECT_EQ(got.fire, want.fire) << what << ": fire";
    EXPECT_EQ(got.bullet, want.bullet) << what << ": bullets";
    EXPECT_EQ(got.star, want.star) << what << ": stars";
}

constexpr int64_t StepNs = 15625000; // one step of the tick, 1/64 s

// Where on the clock the tick takes this value.
int64_t StepStartNs(int32_t tick) {
    int64_t k = (static_cast<int64_t>(tick) - 10000) * 64 / 1000;
    while (TickFromElapsed(k * StepNs) < tick)
        ++k;
    return k * StepNs;
}

// The loop on a simulated clock, each pass taking passNs of it, with D and
// Space held and a restart typed at 10500: the world after each pass that
// changed it, with that pass's tick, and how many passes ran.
struct LoopRun {
    std::vector<std::pair<int32_t, std::vector<int64_t>>> Changes;
    int32_t Passes = 0;
    int32_t Fps = 0;
};

LoopRun RunOnSimulatedClock(int64_t passNs, bool lowPower, int32_t untilTick) {
    ResetWorld();
    SetLowPower(lowPower);
    TestSetKeyState(68, true); // D
    TestSetKeyState(32, true); // Space
    LoopRun run;
    LoopState s{};
    std::vector<int64_t> last;
    bool typed = false;
    for (int64_t ns = 0; TickFromElapsed(ns) <= untilTick;) {
        const int32_t tick = TickFromElapsed(ns);
        SetTestTickCount(tick);
        if (!typed && tick >= 10500) {
            TestPostKeyPress(32);
            typed = true;
        }
        GameLoopPass(s);
        ++run.Passes;
        std::vector<int64_t> world = WorldPicture();
        world[3] = 0; // the frames-per-second figure counts passes, and so differs
        if (world != last)
            run.Changes.push_back({tick, world});
        last = world;
        // A pass that waited for the next step finds the clock at its start.
        ns = std::max(ns, StepStartNs(GetTickCount())) + passNs;
    }
    run.Fps = FramesPerSecond;
    SetLowPower(false);
    return run;
}

} // namespace

// Passes call the real frame, so the graphics are started the way the game
// starts them, on a device without a visible window.
class LoopTest : public GraphicsWorldTest {
  protected:
    void SetUp() override {
        GraphicsWorldTest::SetUp();
        if (IsSkipped())
            return;
        ResetWorld(); // start-up leaves the screen size; the rest back to zero
    }
    void TearDown() override {
        ReleaseMusic();
        MusicEnabled = VbFalse;
        CurrentMusic.clear();
        GraphicsWorldTest::TearDown();
    }
};

TEST_F(LoopTest, FirstPassOnTheTitleScreen) {
    ArrangeObservableWorld();
    TitleScreen = VbTrue;
    SetTestTickCount(10000);
    LoopState s{};
    GameLoopPass(s);
    ExpectRan(WhatRan(0), {true, false, false, false, false, true}, "title");
    EXPECT_EQ(s.MoveStamp, 10000);
    EXPECT_EQ(s.StarStamp, 10000);
    EXPECT_EQ(s.AnimStamp, 0);
    EXPECT_EQ(s.EnemyStamp, 0);
    EXPECT_EQ(s.FireStamp, 0);
    EXPECT_EQ(s.BulletStamp, 0);
    EXPECT_EQ(FramesPerSecond, 0);
    EXPECT_EQ(s.FpsWindowEnd, 11000);
    EXPECT_EQ(s.FpsCount, 0);
}

TEST_F(LoopTest, FirstPassOfAGameRunsEverySlice) {
    ArrangeObservableWorld();
    LoopState s{};
    GameLoopPass(s);
    ExpectRan(WhatRan(0), {true, true, true, true, true, true}, "first game pass");
    for (int32_t stamp :
         {s.MoveStamp, s.AnimStamp, s.EnemyStamp, s.FireStamp, s.BulletStamp, s.StarStamp})
        EXPECT_EQ(stamp, 10000);
    // The animation frame flips back at its next run.
    SetTestTickCount(10051);
    GameLoopPass(s);
    EXPECT_EQ(PlayerFrame, 0);
}

// A slice that ran at t runs again only at t + N + 1, and its stamp becomes
// that pass's tick.
TEST_F(LoopTest, SlicesRunStrictlyAfterTheirInterval) {
    struct Case {
        const char* name;
        int32_t LoopState::*stamp;
        int32_t interval;
        Ran alone;
    };
    const Case cases[] = {
        {"movement", &LoopState::MoveStamp, 5, {true, false, false, false, false, false}},
        {"animation", &LoopState::AnimStamp, 50, {false, true, false, false, false, false}},
        {"enemies", &LoopState::EnemyStamp, 5, {false, false, true, false, false, false}},
        {"fire", &LoopState::FireStamp, 200, {false, false, false, true, false, false}},
        {"bullets", &LoopState::BulletStamp, 5, {false, false, false, false, true, false}},
        {"stars", &LoopState::StarStamp, 30, {false, false, false, false, false, true}},
    };
    const int32_t t = 20000;
    for (const Case& c : cases) {
        for (int32_t late : {0, 1, 7 * c.interval}) {
            ResetWorld();
            ArrangeObservableWorld();
            int32_t now = t + c.interval + late;
            LoopState s{now, now, now, now, now, now, now + 1000, 0};
            s.*c.stamp = t;
            SetTestTickCount(now);
            GameLoopPass(s);
            std::string what = std::string(c.name) + " at +" + std::to_string(c.interval + late);
            // Due only when more than the interval has passed; once however late it is.
            ExpectRan(WhatRan(0), late == 0 ? Ran{} : c.alone, what);
            EXPECT_EQ(s.*c.stamp, late == 0 ? t : now) << what;
        }
    }
}

TEST_F(LoopTest, FireSliceRenewsItsStampWithoutTheKey) {
    ArrangeObservableWorld();
    TestSetKeyState(32, false);
    LoopState s{};
    GameLoopPass(s);
    EXPECT_EQ(CountBullets(1), 1);
    EXPECT_EQ(s.FireStamp, 10000);

    // Space pressed between two runs fires at the next run, not before.
    TestSetKeyState(32, true);
    for (int32_t tick : {10100, 10200}) {
        SetTestTickCount(tick);
        GameLoopPass(s);
    }
    EXPECT_EQ(CountBullets(1), 1);
    SetTestTickCount(10201);
    GameLoopPass(s);
    EXPECT_EQ(CountBullets(1), 2);
}

TEST_F(LoopTest, TitleScreenLeavesPlayingSlicesAndTheirStampsAlone) {
    ArrangeObservableWorld();
    TitleScreen = VbTrue;
    PlayerFrame = 1;
    LoopState s{9000, 9000, 9000, 9000, 9000, 9000, 0, 0};
    SetTestTickCount(12000);
    GameLoopPass(s);
    ExpectRan(WhatRan(1), {true, false, false, false, false, true}, "title");
    EXPECT_EQ(s.AnimStamp, 9000);
    EXPECT_EQ(s.EnemyStamp, 9000);
    EXPECT_EQ(s.FireStamp, 9000);
    EXPECT_EQ(s.BulletStamp, 9000);
}

// The enemy step ends the game, and the fire and bullet slices of the same
// pass still run: the shot leaves and moves once.
TEST_F(LoopTest, PhaseIsReadOncePerPass) {
    StartGame();
    TestSetKeyState(32, true);
    Enemies(1) = Enemy{300, 390, 10000, VbTrue, 0, 1};
    for (int32_t i = 2; i <= 5; ++i)
        Enemies(i) = Enemy{i * 100, 0, 10000, VbTrue, 0, 1};
    Score = 2;
    LoopState s{};
    GameLoopPass(s);
    EXPECT_EQ(TitleScreen, VbTrue);
    EXPECT_EQ(FinalScore, 2);
    EXPECT_EQ(Enemies(1).Alive, VbFalse);
    for (int32_t i = 2; i <= 5; ++i)
        EXPECT_EQ(Enemies(i).Y, -64) << i;
    ASSERT_EQ(CountBullets(1), 1);
    EXPECT_EQ(Bullets(1).X, 312);
    EXPECT_EQ(Bullets(1).Y, 375);
    EXPECT_EQ(s.BulletStamp, 10000);

    // A restart typed in this pass's message step lets the next pass play.
    TestPostKeyPress(32);
    SetTestTickCount(10016);
    GameLoopPass(s);
    EXPECT_EQ(TitleScreen, VbFalse);
    EXPECT_EQ(s.EnemyStamp, 10000);
    EXPECT_EQ(CountBullets(1), 0);
    // More than 200 ms on the title screen: every playing slice is due at once.
    SetTestTickCount(10300);
    GameLoopPass(s);
    for (int32_t i = 1; i <= 5; ++i)
        EXPECT_EQ(Enemies(i).Alive, VbTrue);
    EXPECT_EQ(CountBullets(1), 1);
    EXPECT_EQ(s.AnimStamp, 10300);
    EXPECT_EQ(s.FireStamp, 10300);
}

// Each window publishes the count of passes strictly between two publishing passes.
TEST_F(LoopTest, FramesPerSecondWindows) {
    struct Step {
        int32_t tick, fps, count, end;
    };
    const Step steps[] = {
        {10000, 0, 0, 11000}, {10100, 0, 1, 11000}, {10500, 0, 2, 11000}, {11000, 0, 3, 11000},
        {11001, 3, 0, 12001}, {12001, 3, 1, 12001}, {12002, 1, 0, 13002}, {15000, 0, 0, 16000},
    };
    LoopState s{};
    for (const Step& st : steps) {
        SetTestTickCount(st.tick);
        GameLoopPass(s);
        EXPECT_EQ(FramesPerSecond, st.fps) << st.tick;
        EXPECT_EQ(s.FpsCount, st.count) << st.tick;
        EXPECT_EQ(s.FpsWindowEnd, st.end) << st.tick;
    }
}

// The frame of a pass is drawn before the window's messages are handled: the
// pass in which Space is typed still shows the title screen, the next one the
// game.
TEST_F(LoopTest, FrameComesBeforeTheMessagesOfItsPass) {
    auto frameOfFirstPass = [](bool spaceTyped) {
        ResetWorld();
        if (spaceTyped)
            TestPostKeyPress(32);
        LoopState s{};
        GameLoopPass(s);
        std::vector<uint32_t> frame(Device->BackBuffer(), Device->BackBuffer() + 640 * 480);
        return std::pair{frame, s};
    };
    std::vector<uint32_t> title = frameOfFirstPass(false).first;
    auto [typed, s] = frameOfFirstPass(true);
    EXPECT_EQ(TitleScreen, VbFalse);
    EXPECT_TRUE(typed == title) << "the frame of the pass showed the new game";
    SetTestTickCount(10016);
    GameLoopPass(s);
    std::vector<uint32_t> next(Device->BackBuffer(), Device->BackBuffer() + 640 * 480);
    EXPECT_FALSE(next == title) << "the next pass still showed the title screen";
}

// The ship moves before the combat slices of the same pass: an enemy or an
// enemy bullet that ends one step just inside the moved ship's box, and just
// outside where it stood, ends the game, and the shot leaves from where the
// ship has moved to.
TEST_F(LoopTest, ShipMovesBeforeTheCombatOfItsPass) {
    struct Case {
        const char* what;
        void (*arrange)();
        bool over;
    };
    const Case cases[] = {
        {"enemy", [] { Enemies(1) = Enemy{165, 219, INT32_MAX - 5000, VbTrue, 0, 1}; }, true},
        {"enemy bullet",
         [] {
             Bullets(1) = {166, 215, 2, VbTrue, 5};
         },
         true},
        {"shot", [] {}, false},
    };
    for (const Case& c : cases) {
        ResetWorld();
        StartGame();
        Player = {100, 200};
        TestSetKeyState(68, true); // D: the ship steps to 103
        TestSetKeyState(32, true); // Space
        for (int32_t i = 1; i <= 5; ++i)
            Enemies(i) = Enemy{i * 100, 0, INT32_MAX - 5000, VbTrue, 0, 0};
        c.arrange();
        LoopState s{};
        GameLoopPass(s);
        EXPECT_EQ(Player.X, 103) << c.what;
        EXPECT_EQ(TitleScreen, ToVbBool(c.over)) << c.what;
        if (!c.over) {
            ASSERT_EQ(CountBullets(1), 1);
            EXPECT_EQ(Bullets(1).X, 127);
        }
    }
}

// The loop tests Running before every pass: a close handled in a pass ends
// the loop after that pass, and a loop entered with Running false runs none.
TEST_F(LoopTest, CloseEndsTheLoopAfterThePass) {
    for (bool running : {true, false}) {
        ResetWorld();
        Player = {100, 200};
        TestSetKeyState(68, true); // D: every pass moves the ship
        Running = ToVbBool(running);
        TestPostClose();
        GameLoop();
        EXPECT_EQ(Running, VbFalse);
        EXPECT_EQ(Player.X, running ? 103 : 100) << running;
        EXPECT_EQ(Stars(1).Active, ToVbBool(running)) << running;
        EXPECT_FALSE(Device);
        EXPECT_FALSE(D3D);
    }
}

// After the loop the music is stopped while the graphics device still exists,
// and the music objects are released only after the graphics.
TEST_F(LoopTest, CleanUpStopsTheMusicThenReleasesGraphicsThenMusic) {
    // The music as InitMusic and PlayMusic start it, on the offline
    // synthesizer, so no window and no sound device are needed.
    ASSERT_GE(DX->DirectMusicLoaderCreate(Loader), 0);
    ASSERT_GE(Loader->SetSearchDirectory(AppPath() + "/data/music/"), 0);
    ASSERT_GE(DX->DirectMusicPerformanceCreate(Performance), 0);
    if (Performance->InitAudioOffline(44100) < 0)
        GTEST_SKIP() << "no General MIDI SoundFont to play the music with";
    MusicEnabled = VbTrue;
    PlayMusic("music.mid");
    ASSERT_TRUE(Performance->IsPlaying());

    // What the music looks like at the moment the device is released.
    struct AtRelease {
        bool released = false, performance = false, playing = false;
        std::string music;
    } seen;
    DeviceRef real = Device;
    Device = DeviceRef(real.get(), [held = real, &seen](Direct3DDevice8*) mutable {
        seen.released = true;
        seen.performance = Performance != nullptr;
        seen.playing = Performance && Performance->IsPlaying();
        seen.music = CurrentMusic;
        held.reset();
    });
    real.reset();

    Running = VbTrue;
    TestPostClose();
    GameLoop();
    ASSERT_TRUE(seen.released);
    EXPECT_TRUE(seen.performance) << "the music was released before the graphics";
    EXPECT_FALSE(seen.playing) << "the music still played when the graphics were released";
    EXPECT_EQ(seen.music, "0");
    EXPECT_FALSE(Device);
    EXPECT_FALSE(D3D);
    EXPECT_FALSE(Performance);
    EXPECT_FALSE(Segment);
    EXPECT_FALSE(Loader);
}

// With low power every pass waits for the next step of the clock (or an
// event): the same slices run at the same ticks as flat out, the loop makes
// one pass a step, and the figure shows about 64 of them a second.
TEST_F(LoopTest, LowPowerRunsTheSameSlicesAtTheSameTicksOncePerStep) {
    const int32_t until = 12100; // a title screen, a restart, then play
    for (int64_t passNs : {int64_t{500000}, int64_t{4000000}, int64_t{12000000}}) {
        const LoopRun flat = RunOnSimulatedClock(passNs, false, until);
        const LoopRun low = RunOnSimulatedClock(passNs, true, until);
        const std::string what = "passes of " + std::to_string(passNs / 1000) + " us";
        ASSERT_GT(flat.Changes.size(), 100u) << what;
        ASSERT_EQ(low.Changes.size(), flat.Changes.size()) << what;
        for (size_t i = 0; i < flat.Changes.size(); ++i) {
            ASSERT_EQ(low.Changes[i].first, flat.Changes[i].first) << what << ", change " << i;
            ASSERT_TRUE(low.Changes[i].second == flat.Changes[i].second)
                << what << ": the world differs at tick " << flat.Changes[i].first;
        }
        // 134 steps to 12100, and the pass after the restart at the same tick.
        EXPECT_LE(low.Passes, 137) << what;
        EXPECT_GE(low.Fps, 63) << what;
        EXPECT_LE(low.Fps, 65) << what;
    }
}

// With low power a pass waits for the next step only when nothing called for
// a frame: one that handled an event (a key typed, a close) or in which the
// tick already stepped runs the next pass at once, with the tick where it is.
TEST_F(LoopTest, LowPowerDoesNotWaitAfterAnEventOrAStep) {
    struct Case {
        const char* Name;
        void (*during)(); // what happens before the pass
        bool waits;
    } cases[] = {
        {"nothing", [] {}, true},
        {"a key typed", [] { TestPostKeyPress(32); }, false},
        {"the tick stepped", [] { SetTestTickCount(GetTickCount() + 16); }, false},
    };
    SetLowPower(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Running = VbTrue;
        LoopState s{};
        SetTestTickCount(20000);
        GameLoopPass(s); // a pass that saw the tick step from before
        GameLoopPass(s); // and one that waited for the next
        c.during();
        const int32_t before = GetTickCount();
        GameLoopPass(s);
        EXPECT_EQ(GetTickCount() != before, c.waits);
    }
    SetLowPower(false);
}
