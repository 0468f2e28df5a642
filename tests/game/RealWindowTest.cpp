// The real window on the X display: the window manager's close request ends
// the running game loop and the clean-up runs.
#include "GameTestSupport.h"

#include "modMusic.h"
#include "pfDirectMusicTesting.h"
#include "pfMessageBoxTesting.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace gt;
using SteadyClock = std::chrono::steady_clock;

namespace {

const char* const Caption = "Vorlane by Tamberk";

bool OwnedByUs(Display* dpy, Window w) {
    Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", True);
    if (pidAtom == None)
        return true;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    bool ours = true; // a window without the property cannot be told apart
    if (XGetWindowProperty(dpy, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data && count == 1 && format == 32)
        ours = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == getpid();
    if (data)
        XFree(data);
    return ours;
}

// The window of this process that carries the caption, or None.
Window FindWindow(Display* dpy, Window w) {
    char* name = nullptr;
    if (XFetchName(dpy, w, &name) && name) {
        bool match = std::string(name) == Caption;
        XFree(name);
        if (match && OwnedByUs(dpy, w))
            return w;
    }
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    Window found = None;
    if (XQueryTree(dpy, w, &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n && found == None; ++i)
            found = FindWindow(dpy, children[i]);
        if (children)
            XFree(children);
    }
    return found;
}

// The game's window, searched with the server grabbed: other tests' windows
// on the shared display cannot vanish mid-search, so it makes no X error. An
// error handler of this thread's own would not do: the game's comes back in
// place of whatever it found each time it presents a frame.
Window FindGameWindow(Display* dpy) {
    XGrabServer(dpy);
    Window w = FindWindow(dpy, DefaultRootWindow(dpy));
    XUngrabServer(dpy);
    XFlush(dpy);
    return w;
}

int IgnoreXErrors(Display*, XErrorEvent*) {
    return 0;
} // windows may vanish mid-search

// As a window manager does: WM_PROTOCOLS with WM_DELETE_WINDOW.
void SendDeleteWindow(Display* dpy, Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, w, False, NoEventMask, &ev);
    XFlush(dpy);
}

} // namespace

class RealWindowTest : public WorldTest {
  protected:
    void SetUp() override {
        WorldTest::SetUp();
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display)
            GTEST_SKIP() << "no X display";
        SetTestMessageBoxHook([](const std::string&, MsgBoxStyle, const std::string&) {});
        SetTestAppPath(VORLANE_BINARY_DIR);
        try {
            frmMain_hWnd();
            InitD3D();
        } catch (const VbError& e) {
            ReleaseD3D();
            DestroyMainWindow();
            GTEST_SKIP() << "the window or the graphics cannot start: " << e.Description;
        }
        ResetWorld();
        SetTestTickCount(std::nullopt);
        TitleScreen = VbTrue;
    }
    void TearDown() override {
        ReleaseD3D();
        ReleaseMusic();
        MusicEnabled = VbFalse;
        CurrentMusic.clear();
        DestroyMainWindow();
        SetTestAppPath(std::nullopt);
        SetTestMessageBoxHook(nullptr);
        WorldTest::TearDown();
    }
};

TEST_F(RealWindowTest, WindowManagerCloseEndsTheLoop) {
    ASSERT_NE(frmMain_hWnd(), 0);
    frmMain_Show();
    // The first frame sets up the presentation, which may replace the X
    // window behind the game's window; the close goes to the final one.
    RenderFrame();
    Running = VbTrue;

    std::atomic<bool> loopReturned{false};
    std::atomic<int64_t> sentAtNs{0};
    std::atomic<bool> found{false}, goneAfter{false};
    std::thread wm([&] {
        XSetErrorHandler(IgnoreXErrors);
        Display* dpy = XOpenDisplay(nullptr);
        if (!dpy)
            return;
        Window w = None;
        for (auto end = SteadyClock::now() + std::chrono::seconds(10);
             w == None && SteadyClock::now() < end;) {
            w = FindGameWindow(dpy);
            if (w == None)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (w != None) {
            found = true;
            sentAtNs = SteadyClock::now().time_since_epoch().count();
            SendDeleteWindow(dpy, w);
            // Only if the loop never ends: stop it so the test can report.
            for (auto end = SteadyClock::now() + std::chrono::seconds(5);
                 !loopReturned && SteadyClock::now() < end;)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!loopReturned)
                Running = VbFalse;
            while (!loopReturned)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (auto end = SteadyClock::now() + std::chrono::seconds(1);
                 !goneAfter && SteadyClock::now() < end;) {
                XSync(dpy, False);
                goneAfter = FindGameWindow(dpy) == None;
                if (!goneAfter)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        } else {
            Running = VbFalse; // give up: the window never appeared
        }
        XCloseDisplay(dpy);
    });

    GameLoop();
    int64_t returnedAtNs = SteadyClock::now().time_since_epoch().count();
    loopReturned = true;
    wm.join();

    ASSERT_TRUE(found) << "the window never appeared on the display";
    EXPECT_LT(returnedAtNs - sentAtNs, int64_t{1000000000}) << "the loop ran on after the close";
    EXPECT_EQ(Running, VbFalse);
    EXPECT_EQ(MainWindowHandle(), 0);
    EXPECT_TRUE(goneAfter) << "the window is still on the display";
    EXPECT_FALSE(Device);
    EXPECT_FALSE(D3D);
    EXPECT_FALSE(Performance);
}

// The whole start-up: title screen, ship at its start, the window shown, the
// loop entered; a close already waiting ends it after one pass.
// The music plays on the offline synthesizer, so no sound device is needed.
TEST_F(RealWindowTest, MainStartsOnTheTitleScreenAndReturnsAfterTheClose) {
    ReleaseD3D();
    std::vector<std::string> messages;
    SetTestMessageBoxHook([&](const std::string& text, MsgBoxStyle, const std::string&) {
        messages.push_back(text);
    });
    DirectMusicTest().OfflineInitAudio = true;
    // As at program start, before Main has run.
    TitleScreen = VbFalse;
    ScreenWidth = ScreenHeight = 0;
    Player = {};
    TestPostClose();
    Main();
    DirectMusicTest() = DirectMusicTestHooks{};
    EXPECT_EQ(TitleScreen, VbTrue);
    EXPECT_EQ(Player.X, 288); // placed once the graphics set the screen size
    EXPECT_EQ(Player.Y, 380);
    EXPECT_EQ(ScreenWidth, 640);
    EXPECT_EQ(Running, VbFalse);
    EXPECT_EQ(MainWindowHandle(), 0);
    EXPECT_FALSE(Device);
    EXPECT_FALSE(Performance);
    // The music started after the graphics, played and was stopped.
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_EQ(CurrentMusic, "0");
    for (int32_t i = 1; i <= 200; ++i)
        ASSERT_EQ(Stars(i).Active, VbTrue); // the one pass spawned the stars
}

namespace {

// As a window manager marks a minimised window.
void MarkHidden(Display* dpy, Window w, bool hidden) {
    Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
    Atom hiddenAtom = XInternAtom(dpy, "_NET_WM_STATE_HIDDEN", False);
    XChangeProperty(dpy, w, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&hiddenAtom), hidden ? 1 : 0);
    XSync(dpy, False);
}

// As a window manager hides a window: taken off the screen.
void Unmap(Display* dpy, Window w, bool hidden) {
    if (hidden)
        XUnmapWindow(dpy, w);
    else
        XMapWindow(dpy, w);
    XSync(dpy, False);
}

// The game's window shown with a frame, as the X server has it; None when it
// does not appear within 5 s.
Window ShowTheWindow(Display* dpy) {
    frmMain_Show();
    RenderFrame();
    Window w = None;
    for (auto end = SteadyClock::now() + std::chrono::seconds(5);
         w == None && SteadyClock::now() < end;) {
        DoEvents();
        w = FindGameWindow(dpy);
    }
    return w;
}

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Passes until one leaves the simulated tick where it found it (a pass that
// waited for the next step), or, with moves false, one that does not; false
// when none does within seconds of real time.
bool PassUntilTheTick(LoopState& s, bool moves, double seconds) {
    for (auto end = SteadyClock::now() + std::chrono::duration<double>(seconds);
         SteadyClock::now() < end;) {
        const int32_t before = GetTickCount();
        GameLoopPass(s);
        if ((GetTickCount() != before) == moves)
            return true;
    }
    return false;
}

} // namespace

// While nobody can see the window, minimised or unmapped, each pass waits for
// the clock's next step, which on the simulated clock moves the tick one
// step a pass; shown again, the passes go flat out at once.
TEST_F(RealWindowTest, AWindowNobodySeesGetsOnePassPerStepOfTheClock) {
    XSetErrorHandler(IgnoreXErrors);
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    Window w = ShowTheWindow(dpy);
    ASSERT_NE(w, None);
    struct Way {
        const char* name;
        void (*hide)(Display*, Window, bool);
    };
    for (const Way& way : {Way{"minimised", MarkHidden}, Way{"unmapped", Unmap}}) {
        Running = VbTrue;
        LoopState s{};
        SetTestTickCount(20000);
        for (int i = 0; i < 20; ++i)
            GameLoopPass(s);
        EXPECT_EQ(GetTickCount(), 20000) << way.name << ": a shown window's passes waited";
        way.hide(dpy, w, true);
        ASSERT_TRUE(PassUntilTheTick(s, true, 5)) << way.name << ": flat out while hidden";
        const int32_t from = GetTickCount();
        for (int i = 0; i < 64; ++i)
            GameLoopPass(s);
        EXPECT_EQ(GetTickCount(), from + 1000) << way.name << ": 64 passes, not 64 steps";
        way.hide(dpy, w, false);
        ASSERT_TRUE(PassUntilTheTick(s, false, 5)) << way.name << ": still waiting once shown";
        const int32_t shown = GetTickCount();
        for (int i = 0; i < 20; ++i)
            GameLoopPass(s);
        EXPECT_EQ(GetTickCount(), shown) << way.name << ": shown again, the passes still wait";
    }
    XCloseDisplay(dpy);
}

// Moving the pointer over the window changes nothing the game shows, so it
// ends no wait for the next step: not a minimised window's, nor one of
// --low-power. On the simulated clock each pass still moves the tick one
// step; on the real one, passes come no faster than the clock's steps while
// the pointer moves all the time. The motion is sent to the window, so the
// shared pointer stays where other tests put it. Their windows share the
// display, and their coming and going (an exposure, the pointer entering)
// may end some waits: half the steps are asked for, where motions that ended
// the waits would leave the tick nearly where it was.
TEST_F(RealWindowTest, ThePointerMovingOverTheWindowEndsNoWait) {
    XSetErrorHandler(IgnoreXErrors);
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    Window w = ShowTheWindow(dpy);
    ASSERT_NE(w, None);
    int step = 0;
    auto movePointer = [&](Display* d) {
        ++step;
        XEvent e{};
        e.xmotion.type = MotionNotify;
        e.xmotion.window = w;
        e.xmotion.root = DefaultRootWindow(d);
        e.xmotion.x = 100 + step % 50;
        e.xmotion.y = 100 + step % 40;
        e.xmotion.same_screen = True;
        XSendEvent(d, w, False, PointerMotionMask, &e);
        XSync(d, False);
    };
    for (bool minimised : {true, false}) {
        const char* what = minimised ? "minimised" : "low power";
        Running = VbTrue;
        LoopState s{};
        SetTestTickCount(20000);
        if (minimised)
            MarkHidden(dpy, w, true);
        else
            SetLowPower(true);
        ASSERT_TRUE(PassUntilTheTick(s, true, 5)) << what << ": the passes do not wait";
        const int32_t from = GetTickCount();
        for (int i = 0; i < 64; ++i) {
            movePointer(dpy);
            SleepMs(2); // the motion reaches the game's queue
            GameLoopPass(s);
        }
        EXPECT_GE(GetTickCount(), from + 500) << what << ": motions ended waits";

        SetTestTickCount(std::nullopt);
        std::atomic<bool> moving{true};
        std::thread mover([&] {
            Display* d = XOpenDisplay(nullptr);
            while (d && moving) {
                movePointer(d);
                SleepMs(1);
            }
            if (d)
                XCloseDisplay(d);
        });
        int passes = 0;
        const auto start = SteadyClock::now();
        while (SteadyClock::now() - start < std::chrono::seconds(1)) {
            GameLoopPass(s);
            ++passes;
        }
        const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
        moving = false;
        mover.join();
        EXPECT_LE(passes, static_cast<int>(seconds * 64 * 2))
            << what << ": " << passes << " passes in " << seconds << " s of pointer motion";
        MarkHidden(dpy, w, false);
        SetLowPower(false);
    }
    XCloseDisplay(dpy);
}
