#include "frmMain.h"

#include "modMain.h"

HWND frmMain_hWnd() {
    HWND hwnd = MainWindowHandle();
    if (hwnd == 0) {
        hwnd = CreateMainWindow("Vorlane by Tamberk", 640, 480);
        SetWindowEventHandlers(Form_KeyPress, Form_Unload);
    }
    return hwnd;
}

void frmMain_Show() {
    frmMain_hWnd();
    ShowMainWindow();
}
