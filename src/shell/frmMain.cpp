// The main window and its two handled events.
#include "frmMain.h"

#include "modMain.h"
#include "modUDT.h"

namespace {

// The pause keys pause only a game in play, never the title screen.
bool GameInPlay() {
    return TitleScreen == VbFalse;
}

} // namespace

HWND frmMain_hWnd() {
    HWND hwnd = MainWindowHandle();
    if (hwnd == 0) {
        SetWindowEventHandlers(Form_KeyPress, Form_Unload);
        SetPauseCondition(GameInPlay);
        hwnd = CreateMainWindow("Vorlane by Tamberk", 640, 480);
    }
    return hwnd;
}

void frmMain_Show() {
    frmMain_hWnd();
    ShowMainWindow();
}

// Space on the title screen starts a new game; every other key press, and
// any key press during play, does nothing.
void Form_KeyPress(int16_t& KeyAscii) {
    if (TitleScreen == VbFalse || KeyAscii != 32)
        return;
    PlacePlayerAtStart();
    for (int32_t i = 1; i <= 5; ++i)
        Enemies(i).Alive = VbFalse;
    for (int32_t i = 1; i <= 1000; ++i)
        Bullets(i).Active = VbFalse;
    TitleScreen = VbFalse;
}

// The close always goes ahead: the loop ends after the current pass.
void Form_Unload(int16_t& Cancel) {
    (void)Cancel;
    Running = VbFalse;
}
