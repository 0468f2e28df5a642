// The main window: its creation and events, and the display SDL opens for it.
#include "pfGamepad.h"
#include "pfKeyboardInternal.h"
#include "pfPause.h"
#include "pfPicture.h"
#include "pfTapeInternal.h"
#include "pfTapeReader.h"
#include "pfWindowFrame.h"
#include "pfWindowInternal.h"
#include "pfWindowTesting.h"

#include "pfErrors.h"
#include "pfImageReadAhead.h"
#include "pfPng.h"
#include "pfPresent.h"
#include "pfSettings.h"
#include "pfSystem.h"
#include "pfTickInternal.h"

#include <SDL.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <time.h>

namespace {

SDL_Window* Window = nullptr;
bool VideoStarted = false;
int32_t WindowScale = 1;
bool WindowFullscreen = false; // asked for, by the command line or the key
bool FullscreenShown = false;  // and the window manager has shown it so since
int32_t WindowedWidth = 0, WindowedHeight = 0;
Uint64 RestoringUntil = 0; // the window is being given its own size back
bool MadeCentred = false;  // where it was made, centred, and not yet shown
bool Minimised = false;
void (*KeyPressHandler)(int16_t&) = nullptr;
void (*UnloadHandler)(int16_t&) = nullptr;
bool (*PauseAllowed)() = nullptr;

bool LowPower = false;
int32_t StepSeen = 0; // the tick at the end of the last wait for a step

struct PendingEvent {
    bool close;
    int16_t code;
    int32_t key = -1; // a key held or let go (code 1 or 0) instead
};
std::deque<PendingEvent> TestEvents;

// Without a display SDL falls back to a driver that shows nothing: a player
// would get an invisible game, or a message box nobody sees. Only a driver
// asked for by name may do that.
bool OpenDisplay(Uint32 subsystems) {
    if (SDL_InitSubSystem(subsystems) != 0)
        return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    if (driver && (!asked || !*asked) &&
        (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0 ||
         SDL_strcmp(driver, "evdev") == 0)) {
        SDL_QuitSubSystem(subsystems);
        SDL_SetError("no display is available");
        return false;
    }
    EndWhenTheDisplayGoes();
    return true;
}

// An environment variable as the player would write it, or "not set".
std::string Setting(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string("'") + value + "'" : std::string("not set");
}

void StartVideo() {
    if (VideoStarted)
        return;
    if (!OpenDisplay(SDL_INIT_VIDEO | SDL_INIT_EVENTS)) {
        const std::string reason = SDL_GetError();
        TellNoDisplay(reason);
        RaiseError(ErrPathNotFound, "Cannot open the display: " + reason);
    }
    // The window manager's changes to the window's state come as X events.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    VideoStarted = true;
}

// The largest scale up to the one asked for whose window fits the desktop's
// usable area, and one line when that is not the one asked for. On a screen
// smaller than the frame the scale is 1, said only when more was asked.
int32_t FittingScale(int32_t asked, int32_t width, int32_t height) {
    SDL_Rect area;
    if (asked == 1 || SDL_GetDisplayUsableBounds(0, &area) != 0)
        return asked;
    int32_t scale = asked;
    while (scale > 1 && (width * scale > area.w || height * scale > area.h))
        --scale;
    if (scale != asked)
        std::fprintf(stderr,
                     "vorlane: a window at scale %d (%d x %d) does not fit the screen's usable "
                     "%d x %d; scale %d (%d x %d)%s\n",
                     asked, width * asked, height * asked, area.w, area.h, scale, width * scale,
                     height * scale,
                     width * scale > area.w || height * scale > area.h ? ", larger still" : "");
    return scale;
}

// No frame may be on its way while the window changes size under it. Where
// no window manager offers fullscreen, SDL would take the request as done
// and size the frame for a screen the window does not fill: the window
// stays as it is, and the player is told once.
void EnterFullscreen() {
    if (FullscreenOffered(Window) == 0) {
        static bool told = false;
        if (!told)
            std::fputs("vorlane: the window manager offers no fullscreen; the window stays\n",
                       stderr);
        told = true;
        return;
    }
    FinishPresentation();
    WindowFullscreen = true;
    FullscreenShown = false;
    MadeCentred = false;
    SDL_SetWindowFullscreen(Window, SDL_WINDOW_FULLSCREEN_DESKTOP);
}

void RestoreWindowed() {
    SDL_SetWindowSize(Window, WindowedWidth, WindowedHeight);
    SDL_SetWindowPosition(Window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
}

// However fullscreen ends, the window gets its own size back, centred.
void LeaveFullscreen() {
    FinishPresentation();
    WindowFullscreen = false;
    FullscreenShown = false;
    SDL_SetWindowFullscreen(Window, 0);
    AskToEndFullscreen(Window);
    RestoreWindowed();
    RestoringUntil = SDL_GetTicks64() + 1000;
}

// A window manager may put back the size it kept from before fullscreen
// after the game has set its own: for a moment the game's size wins.
void KeepWindowedSize() {
    int w = 0, h = 0;
    SDL_GetWindowSize(Window, &w, &h);
    if (!WindowFullscreen && SDL_GetTicks64() < RestoringUntil &&
        (w != WindowedWidth || h != WindowedHeight))
        RestoreWindowed();
}

// The player's choice, which the settings file keeps for the next start.
void ToggleFullscreen() {
    if (WindowFullscreen)
        LeaveFullscreen();
    else
        EnterFullscreen();
    RememberFullscreen(WindowFullscreen);
}

// The window manager may end fullscreen itself (its own keys, wmctrl); SDL
// goes on believing it. Only a fullscreen the window manager has shown can
// end so: one that ignores the request leaves it asked for, until the key.
void FollowWindowManagersState() {
    if (!WindowFullscreen)
        return;
    const int shown = ShownFullscreen(Window);
    if (shown == 1)
        FullscreenShown = true;
    else if (shown == 0 && FullscreenShown)
        LeaveFullscreen();
}

// The window's icon, from the game's data. The file is the player's to
// replace: anything missing, unreadable or larger than an icon leaves the
// window without one, and the game goes on.
constexpr uint32_t MaxIconSide = 256;

void SetIconFromFile(SDL_Window* window, const std::string& path) {
    // The decoder refuses a file whose declared size its data cannot back,
    // so a bad icon costs no more than its own size.
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
    std::string reason;
    if ((!TakeImageReadAhead(path, width, height, pixels) &&
         !DecodePng(path, width, height, pixels, reason)) ||
        width > MaxIconSide || height > MaxIconSide)
        return;
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(
        pixels.data(), static_cast<int>(width), static_cast<int>(height), 32,
        static_cast<int>(width * 4), SDL_PIXELFORMAT_ARGB8888);
    if (!icon)
        return;
    SDL_SetWindowIcon(window, icon);
    SDL_FreeSurface(icon);
}

void KeyPressToHandler(int16_t code) {
    if (KeyPressHandler) {
        int16_t keyAscii = code;
        KeyPressHandler(keyAscii);
    }
}

// A character the player typed: on the tape while recording; in a replay
// only the tape's are typed.
void RaiseKeyPress(int16_t code) {
    if (Replaying())
        return;
    TapeEvent(static_cast<uint16_t>(code & 0xFF));
    KeyPressToHandler(code);
}

void RaiseClose() {
    TapeEvent(TapeEventClose);
    int16_t cancel = 0;
    if (UnloadHandler)
        UnloadHandler(cancel);
    if (cancel == 0)
        DestroyMainWindow();
}

// The player's pause keys: a pause or playing on goes on the tape; in a
// replay only the tape's pause.
void PauseKey() {
    if (Replaying())
        return;
    const bool was = GamePaused();
    TogglePause(PauseAllowed);
    if (GamePaused() != was)
        TapeEvent(TapeEventPause);
}

void TakePicture() {
    TapeEvent(TapeEventPicture);
    SaveFramePicture();
}

// What a key press does beside holding its key; only the window's keys act.
void ActOnKey(const KeyPress& press) {
    if (!Window)
        return;
    switch (press.Action) {
    case KeyAction::Type:
        RaiseKeyPress(press.Code);
        break;
    case KeyAction::Fullscreen:
        ToggleFullscreen();
        break;
    case KeyAction::Pause:
        PauseKey();
        break;
    case KeyAction::Close:
        RaiseClose();
        break;
    case KeyAction::Picture:
        TakePicture();
        break;
    case KeyAction::None:
        break;
    }
}

void HandleEvent(const SDL_Event& e) {
    switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        ActOnKey(TakeKeyEvent(e.key));
        break;
    case SDL_TEXTINPUT:
        if (Window)
            TypeText(e.text.text, RaiseKeyPress);
        break;
    case SDL_WINDOWEVENT:
        if (Window && e.window.windowID == SDL_GetWindowID(Window)) {
            if (e.window.event == SDL_WINDOWEVENT_CLOSE)
                RaiseClose();
            else if (e.window.event == SDL_WINDOWEVENT_MINIMIZED)
                Minimised = true;
            else if (e.window.event == SDL_WINDOWEVENT_RESTORED ||
                     e.window.event == SDL_WINDOWEVENT_SHOWN)
                Minimised = false;
            else if (e.window.event == SDL_WINDOWEVENT_HIDDEN)
                EndIfWindowGone(Window);
            else if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST)
                ReleaseAllKeys(); // keys released elsewhere never reach us
            else if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                KeepWindowedSize();
            if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
                e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                e.window.event == SDL_WINDOWEVENT_SHOWN ||
                e.window.event == SDL_WINDOWEVENT_RESTORED)
                ShowPausedFrameAgain(); // the window's picture may be gone
        }
        break;
    case SDL_SYSWMEVENT:
        if (Window && WindowStateChanged(Window, e.syswm.msg))
            FollowWindowManagersState();
        break;
    case SDL_QUIT:
        if (DisplayConnectionLost(Window))
            EndForLostDisplay();
        if (Window)
            RaiseClose();
        break;
    default: {
        const PadPress press = HandleGamepadEvent(e);
        if (press == PadPress::Space)
            RaiseKeyPress(32);
        else if (press == PadPress::Pause)
            PauseKey();
        break;
    }
    }
}

// Events that end a wait for the next step: all but the pointer's motion,
// which changes nothing the game shows. SDL passes on every X event it
// takes (one with each motion, too): only a change of the window's state
// ends the wait.
bool EndsTheWait(const SDL_Event& e) {
    if (e.type == SDL_SYSWMEVENT)
        return Window && WindowStateChanged(Window, e.syswm.msg);
    return e.type != SDL_MOUSEMOTION;
}

// Sleeps ns nanoseconds, for a wait without a display's events.
void SleepNs(int64_t ns) {
    timespec t{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    nanosleep(&t, nullptr);
}

// Waits until the tick passes the one the last wait ended at, or an event
// the game acts on comes (it is handled at once). When the tick has stepped
// since, the next pass is due already: a pass longer than a step waits not
// at all, and every step of the clock gets its pass. The clock behind the
// game's is the one waited on, as the game's stands still while paused.
void AwaitNextStep() {
    const int32_t tick = WallTick();
    if (tick != StepSeen) {
        StepSeen = tick;
        return;
    }
    for (;;) {
        const int64_t ns = NsUntilTickPasses(tick);
        if (ns <= 0)
            break;
        if (!VideoStarted) {
            SleepNs(ns);
            continue;
        }
        SDL_Event e;
        // Rounded up to whole milliseconds: waking early would only wait again.
        if (SDL_WaitEventTimeout(&e, static_cast<int>((ns + 999999) / 1000000)) == 1) {
            HandleEvent(e);
            if (EndsTheWait(e))
                break;
        }
    }
    if (VideoStarted) {
        SDL_Event e;
        while (SDL_PollEvent(&e))
            HandleEvent(e);
    }
    StepSeen = WallTick();
}

// Waits until the next pass of a replay is due; the player's close, F11 and
// F12 act meanwhile.
void AwaitReplayedPass() {
    for (int64_t ns; Window && (ns = ReplayWaitNs()) > 0;) {
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, static_cast<int>((ns + 999999) / 1000000)) == 1)
            HandleEvent(e);
    }
}

// The end of a replayed pass: its keys and events from the tape, the world
// checked against it; at the tape's end the window closes.
void ReplayPass() {
    for (uint16_t code : ReplayedPassInputs().Events) {
        if (code == TapeEventClose)
            RaiseClose();
        else if (code == TapeEventPicture)
            SaveFramePicture();
        else if (code == TapeEventPause)
            TogglePause([] { return true; });
        else
            KeyPressToHandler(static_cast<int16_t>(code));
    }
    if (!ReplayPassEnd()) {
        RaiseClose();
        return;
    }
    AwaitReplayedPass();
    HoldKeysAsTaped(ReplayedKeyStates());
}

} // namespace

void TellNoDisplay(const std::string& reason) {
    static bool told = false;
    if (told)
        return;
    told = true;
    std::string why = reason;
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        why = "neither names a display (" + reason + ")";
    else if (std::getenv("DISPLAY") && !XServerReachable())
        why = "no X server takes connections there (" + reason + ")";
    std::fprintf(stderr, "vorlane: cannot open the display (DISPLAY %s, WAYLAND_DISPLAY %s): %s\n",
                 Setting("DISPLAY").c_str(), Setting("WAYLAND_DISPLAY").c_str(), why.c_str());
}

// SDL 2 takes the id from the environment as the X11 window class and the
// Wayland app id, SDL 3 (also under sdl2-compat) from its app id hint.
void NameApplication() {
    setenv("SDL_VIDEO_X11_WMCLASS", VORLANE_APP_ID, 1);
    setenv("SDL_VIDEO_WAYLAND_WMCLASS", VORLANE_APP_ID, 1);
    SDL_SetHint("SDL_APP_ID", VORLANE_APP_ID);
}

void SetMainWindowDisplay(int32_t scale, bool fullscreen) {
    WindowScale = scale < 1 ? 1 : scale > MaxWindowScale ? MaxWindowScale : scale;
    WindowFullscreen = fullscreen;
}

HWND CreateMainWindow(const std::string& caption, int32_t clientWidth, int32_t clientHeight) {
    if (Window)
        return SDL_GetWindowID(Window);
    StartVideo();
    DrawSoftwareOpenGlOnOneThread();
    const int32_t scale = FittingScale(WindowScale, clientWidth, clientHeight);
    WindowedWidth = clientWidth * scale;
    WindowedHeight = clientHeight * scale;
    Window = SDL_CreateWindow(caption.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                              WindowedWidth, WindowedHeight, SDL_WINDOW_HIDDEN);
    if (!Window)
        RaiseError(ErrPathNotFound, std::string("Cannot create the window: ") + SDL_GetError());
    MadeCentred = true;
    // Asked for now, fullscreen takes effect as the window is shown.
    if (WindowFullscreen)
        EnterFullscreen();
    OfferOnlyMoveAndClose(Window);
    NameWindowClass(Window, VORLANE_APP_ID);
    SetIconFromFile(Window, MainWindowIconPath());
    SDL_StartTextInput();
    StartGamepads(); // beside the keyboard, for as long as the window lives
    return SDL_GetWindowID(Window);
}

std::string MainWindowIconPath() {
    return AppPath() + "/data/icons/64x64/vorlane.png";
}

HWND MainWindowHandle() {
    return Window ? SDL_GetWindowID(Window) : 0;
}

void ShowMainWindow() {
    if (!Window)
        return;
    // A window shown where it was made is centred already: centring it
    // again costs round trips to the X server before the first frame.
    if (!WindowFullscreen && !MadeCentred)
        SDL_SetWindowPosition(Window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    MadeCentred = false;
    SDL_ShowWindow(Window);
    EndIfWindowGone(Window); // gone before it was shown: no hidden event follows
}

void DestroyMainWindow() {
    if (Window) {
        EndPresentation(); // no frame may be on its way to a window that is gone
        SDL_DestroyWindow(Window);
        Window = nullptr;
        StopGamepads();
        EndPause();
    }
}

SDL_Window* SdlWindowFromHandle(HWND hwnd) {
    if (!Window || hwnd == 0 || SDL_GetWindowID(Window) != static_cast<Uint32>(hwnd))
        return nullptr;
    return Window;
}

bool MainWindowMinimised() {
    return Window && (Minimised || (SDL_GetWindowFlags(Window) & SDL_WINDOW_MINIMIZED));
}

bool MainWindowUnseen() {
    return Window && (Minimised ||
                      (SDL_GetWindowFlags(Window) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) ||
                      PresentationUnseen());
}

SDL_Window* MainSdlWindow() {
    return Window;
}

bool OpenDisplayForMessageBox() {
    VideoStarted = VideoStarted || OpenDisplay(SDL_INIT_VIDEO);
    return VideoStarted;
}

void SetWindowEventHandlers(void (*keyPress)(int16_t&), void (*unload)(int16_t&)) {
    KeyPressHandler = keyPress;
    UnloadHandler = unload;
}

void DoEvents() {
    // A pass that handled an event runs the next at once, as flat out would:
    // a restart typed now plays from this tick on.
    bool acted = !TestEvents.empty();
    while (!TestEvents.empty()) {
        PendingEvent e = TestEvents.front();
        TestEvents.pop_front();
        if (e.close)
            RaiseClose();
        else if (e.key >= 0)
            TestSetKeyState(e.key, e.code != 0);
        else
            RaiseKeyPress(e.code);
    }
    if (VideoStarted || GamepadsStarted()) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            HandleEvent(e);
            acted = acted || EndsTheWait(e);
        }
    }
    // A replay keeps the pace of its tape (a timedemo none).
    if (Replaying()) {
        ReplayPass();
        return;
    }
    if ((LowPower || GamePaused() || MainWindowUnseen()) && !acted)
        AwaitNextStep();
    RecordPassEnd(GetKeyState);
}

void SetLowPower(bool on) {
    LowPower = on;
}

void SetPauseCondition(bool (*allowed)()) {
    PauseAllowed = allowed;
}

void TestPostKeyPress(int16_t code) {
    TestEvents.push_back({false, code});
}
void TestPostClose() {
    TestEvents.push_back({true, 0});
}
void TestPostKeyState(int32_t virtualKey, bool held) {
    TestEvents.push_back({false, static_cast<int16_t>(held ? 1 : 0), virtualKey});
}
void TestSetKeyState(int32_t virtualKey, bool held, bool toggled) {
    if (virtualKey >= 0 && virtualKey <= 255) {
        KeysHeld[static_cast<size_t>(virtualKey)] = held ? 1 : 0;
        KeysToggled[static_cast<size_t>(virtualKey)] = toggled;
    }
}
void TestHandleEvent(const SDL_Event& e) {
    HandleEvent(e);
}
void TestResetWindowState() {
    TestEvents.clear();
    KeysHeld = {};
    KeysToggled = {};
    EndPause();
}
