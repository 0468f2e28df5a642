// Stand-in: the game loop comes next.
#include "modMain.h"

#include "frmMain.h"
#include "modD3D8.h"
#include "modMusic.h"

VbBool Running = VbFalse;
VbBool TitleScreen = VbFalse;
int32_t Score = 0;
int32_t FinalScore = 0;
int32_t FramesPerSecond = 0;
int32_t PlayerFrame = 0;

void Main() {
    TitleScreen = VbTrue;
    InitD3D();
    InitMusic();
    PlayMusic("music.mid");
    frmMain_Show();
    Running = VbTrue;
    GameLoop();
}

void GameLoop() {
    while (Running) {
        RenderFrame();
        DoEvents();
    }
    StopMusic();
    ReleaseD3D();
    ReleaseMusic();
}

void Form_KeyPress(int16_t&) {}
void Form_Unload(int16_t& Cancel) {
    Cancel = 0;
    Running = VbFalse;
}
