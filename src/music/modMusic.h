// The background music.
#pragma once

#include "pfDirectMusic.h"
#include "pfErrors.h"
#include "pfWindow.h"

#include <cstdint>
#include <string>

extern DirectMusicPerformance8Ref Performance;
extern DirectMusicSegment8Ref Segment;
extern DirectMusicLoader8Ref Loader;
extern VbBool MusicEnabled;
extern int16_t MusicVolume;
extern std::string CurrentMusic;
// Set by --no-music before Main: InitMusic then opens nothing and says
// nothing, and the music stays disabled.
extern bool MusicTurnedOff;

// Where InitMusic takes the main window's handle from: the window itself in
// the game; tests give a handle without creating a window.
extern HWND (*MusicWindowHandle)();

void InitMusic();
void PlayMusic(const std::string& FileName);
void StopMusic();
void ReleaseMusic();
