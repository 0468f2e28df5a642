// The window's events and key states, fed with the events SDL delivers.
#include "pfPause.h"
#include "pfTick.h"
#include "pfTickTesting.h"
#include "pfWindow.h"
#include "pfWindowTesting.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::vector<int16_t> Presses;
int Unloads = 0;

void OnKeyPress(int16_t& code) {
    Presses.push_back(code);
}
void OnUnload(int16_t& cancel) {
    ++Unloads;
    EXPECT_EQ(cancel, 0);
}

// Typed text, after the events queued before it. sdl2-compat cannot queue a
// pushed text event, so the window handles it at once, as DoEvents would.
void PushText(const char* utf8) {
    DoEvents();
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
    TestHandleEvent(e);
}

void PushKey(bool down, SDL_Keycode key, Uint16 mod = 0, bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.sym = key;
    e.key.keysym.mod = mod;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
}

void PushWindowEvent(Uint8 event) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = event;
    e.window.windowID = static_cast<Uint32>(MainWindowHandle());
    ASSERT_EQ(SDL_PushEvent(&e), 1);
}

} // namespace

// A window on SDL's display-less driver, so no X server is needed.
class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        try {
            CreateMainWindow("Vorlane by Tamberk", 640, 480);
        } catch (const std::exception& e) {
            GTEST_SKIP() << e.what();
        }
        SetWindowEventHandlers(OnKeyPress, OnUnload);
        DoEvents(); // whatever creating the window queued
        TestResetWindowState();
        Presses.clear();
        Unloads = 0;
    }
    void TearDown() override {
        DestroyMainWindow();
        SetWindowEventHandlers(nullptr, nullptr);
        TestResetWindowState();
    }
};

TEST_F(WindowTest, EveryTypedCharacterIsOneKeyPress) {
    PushText(" ");
    PushText(" "); // auto-repeat delivers the character again
    PushText("ab");
    PushText("\xC3\xA9");     // e acute, Latin-1 233
    PushText("\xE2\x82\xAC"); // the euro sign has no single-byte code
    PushText("\x80z");        // a stray continuation byte, then z
    DoEvents();
    EXPECT_EQ(Presses, (std::vector<int16_t>{32, 32, 'a', 'b', 233, '?', '?', 'z'}));
}

TEST_F(WindowTest, ControlKeysTypeTheirCodes) {
    struct Case {
        SDL_Keycode key;
        Uint16 mod;
        int16_t code;
    };
    const Case cases[] = {{SDLK_RETURN, 0, 13}, {SDLK_KP_ENTER, 0, 13}, {SDLK_BACKSPACE, 0, 8},
                          {SDLK_TAB, 0, 9},     {SDLK_ESCAPE, 0, 27},   {SDLK_c, KMOD_LCTRL, 3}};
    for (const Case& c : cases) {
        Presses.clear();
        PushKey(true, c.key, c.mod);
        PushKey(true, c.key, c.mod, true); // held: the repeat counts too
        PushKey(false, c.key, c.mod);
        DoEvents();
        EXPECT_EQ(Presses, (std::vector<int16_t>{c.code, c.code})) << c.key;
    }
    // Plain letters and Space type through text input only.
    Presses.clear();
    PushKey(true, SDLK_SPACE);
    PushKey(true, SDLK_w);
    DoEvents();
    EXPECT_TRUE(Presses.empty());
    EXPECT_EQ(Unloads, 0);
}

// F11 and Alt+Enter switch fullscreen on and off and type nothing; the
// window gets its own size back, centred, wherever it was before. (The
// display-less driver has no window manager to ask: the window takes the
// state as asked.)
TEST_F(WindowTest, F11AndAltEnterToggleFullscreenAndTypeNothing) {
    struct Case {
        SDL_Keycode key;
        Uint16 mod;
    };
    const Case cases[] = {{SDLK_F11, 0}, {SDLK_RETURN, KMOD_LALT}, {SDLK_KP_ENTER, KMOD_RALT}};
    SDL_Window* window = SDL_GetWindowFromID(static_cast<Uint32>(MainWindowHandle()));
    ASSERT_NE(window, nullptr);
    SDL_Rect screen{};
    ASSERT_EQ(SDL_GetDisplayBounds(0, &screen), 0) << SDL_GetError();
    for (const Case& c : cases) {
        SDL_SetWindowPosition(window, screen.x + 10, screen.y + 20); // moved by the player
        for (bool on : {true, false}) {
            PushKey(true, c.key, c.mod);
            PushKey(true, c.key, c.mod, true); // held: the repeat switches nothing
            PushKey(false, c.key, c.mod);
            DoEvents();
            EXPECT_EQ((SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0, on) << c.key;
        }
        int w = 0, h = 0;
        SDL_GetWindowSize(window, &w, &h);
        EXPECT_EQ(w, 640);
        EXPECT_EQ(h, 480);
        int x = 0, y = 0;
        SDL_GetWindowPosition(window, &x, &y);
        EXPECT_EQ(x, screen.x + (screen.w - 640) / 2);
        EXPECT_EQ(y, screen.y + (screen.h - 480) / 2);
    }
    EXPECT_TRUE(Presses.empty());
    EXPECT_EQ(Unloads, 0);
}

TEST_F(WindowTest, KeyStatesFollowDownAndUp) {
    struct Case {
        SDL_Keycode key;
        int32_t vk;
    };
    const Case cases[] = {{SDLK_w, 87},    {SDLK_s, 83},     {SDLK_a, 65},
                          {SDLK_d, 68},    {SDLK_SPACE, 32}, {SDLK_UP, 87},
                          {SDLK_DOWN, 83}, {SDLK_LEFT, 65},  {SDLK_RIGHT, 68}};
    for (const Case& c : cases) {
        EXPECT_GE(GetKeyState(c.vk), 0);
        PushKey(true, c.key);
        EXPECT_GE(GetKeyState(c.vk), 0) << "changes only as events are processed";
        DoEvents();
        EXPECT_LT(GetKeyState(c.vk), 0) << c.vk;
        PushKey(true, c.key, 0, true);
        DoEvents();
        EXPECT_LT(GetKeyState(c.vk), 0) << c.vk;
        PushKey(false, c.key);
        DoEvents();
        EXPECT_GE(GetKeyState(c.vk), 0) << c.vk;
    }
    // A key pressed and released between two samples leaves no trace in the held bit.
    PushKey(true, SDLK_w);
    PushKey(false, SDLK_w);
    DoEvents();
    EXPECT_GE(GetKeyState(87), 0);
    EXPECT_EQ(GetKeyState(-1), 0);
    EXPECT_EQ(GetKeyState(256), 0);
    // A letter and its arrow hold it together: it is let go when both are.
    PushKey(true, SDLK_LEFT);
    PushKey(true, SDLK_a);
    PushKey(false, SDLK_LEFT);
    DoEvents();
    EXPECT_LT(GetKeyState(65), 0) << "A is still down";
    PushKey(true, SDLK_LEFT);
    PushKey(false, SDLK_a);
    DoEvents();
    EXPECT_LT(GetKeyState(65), 0) << "the left arrow is still down";
    PushKey(false, SDLK_LEFT);
    DoEvents();
    EXPECT_GE(GetKeyState(65), 0);
}

// P and the Pause key pause where the game allows it (a game in play) and
// play on wherever; the clock stands meanwhile, and goes on from the same tick.
TEST_F(WindowTest, PauseKeysStandTheClockStillWhereAllowed) {
    static bool inPlay = false;
    SetPauseCondition([] { return inPlay; });
    SetTestTickCount(20000);
    struct Case {
        SDL_Keycode key;
        Uint16 mod;
    };
    for (const Case& c : {Case{SDLK_p, 0}, Case{SDLK_PAUSE, 0}, Case{SDLK_p, KMOD_LSHIFT}}) {
        inPlay = false;
        PushKey(true, c.key, c.mod);
        PushKey(false, c.key, c.mod);
        DoEvents();
        EXPECT_FALSE(GamePaused()) << "the title screen does not pause";
        inPlay = true;
        PushKey(true, c.key, c.mod);
        PushKey(true, c.key, c.mod, true); // held: the repeat switches nothing
        DoEvents();
        EXPECT_TRUE(GamePaused()) << c.key;
        const int32_t stood = GetTickCount();
        SetTestTickCount(20000 + 5000);
        EXPECT_EQ(GetTickCount(), stood);
        inPlay = false; // playing on is always allowed
        PushKey(false, c.key, c.mod);
        PushKey(true, c.key, c.mod);
        PushKey(false, c.key, c.mod);
        DoEvents();
        EXPECT_FALSE(GamePaused()) << c.key;
        EXPECT_EQ(GetTickCount(), stood) << "plays on from the same tick";
        SetTestTickCount(25016);
        EXPECT_EQ(GetTickCount(), stood + 16);
        SetTestTickCount(20000);
        EXPECT_EQ(GetTickCount(), stood - 5000) << "the pause's time is left out for good";
        SetTestTickCount(std::nullopt);
        SetTestTickCount(20000);
    }
    EXPECT_TRUE(Presses.empty()) << "the pause keys type nothing";
    SetPauseCondition(nullptr);
    SetTestTickCount(std::nullopt);
}

TEST_F(WindowTest, CloseRequestsUnloadOnceAndDestroyTheWindow) {
    struct Case {
        const char* what;
        void (*push)();
    };
    const Case cases[] = {
        {"close box", [] { PushWindowEvent(SDL_WINDOWEVENT_CLOSE); }},
        {"Alt+F4", [] { PushKey(true, SDLK_F4, KMOD_LALT); }},
        {"quit",
         [] {
             SDL_Event e{};
             e.type = SDL_QUIT;
             SDL_PushEvent(&e);
         }},
    };
    SetPauseCondition([] { return true; });
    for (bool paused : {false, true})
        for (const Case& c : cases) {
            CreateMainWindow("Vorlane by Tamberk", 640, 480);
            DoEvents();
            if (paused)
                TogglePause([] { return true; }); // a paused game closes as any other
            Unloads = 0;
            c.push();
            c.push(); // a second request finds no window
            PushText(" ");
            DoEvents();
            EXPECT_EQ(Unloads, 1) << c.what;
            EXPECT_EQ(MainWindowHandle(), 0) << c.what;
            EXPECT_FALSE(GamePaused()) << "the pause ends with the window";
        }
    SetPauseCondition(nullptr);
    SetTestTickCount(std::nullopt);
    EXPECT_TRUE(Presses.empty()); // nothing reaches a closed window
}
