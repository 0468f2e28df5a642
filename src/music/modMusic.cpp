// Stand-in until the music lands: music stays disabled.
#include "modMusic.h"

DirectMusicPerformance8Ref Performance;
DirectMusicSegment8Ref Segment;
DirectMusicLoader8Ref Loader;
VbBool MusicEnabled = VbFalse;
int16_t MusicVolume = 0;
std::string CurrentMusic;

void InitMusic() {}
void PlayMusic(const std::string&) {}
void StopMusic() {}
void ReleaseMusic() {}
