// SoundFont access: finding the system's SoundFont, reading its headers, and
// the file callbacks through which FluidSynth reads its sample data.
#pragma once

#include <fluidsynth.h>

#include <string>
#include <vector>

struct MusicEngine;

// The program prints nothing of FluidSynth's: every level of its log goes
// nowhere, from before the first call that could write one.
void QuietFluidSynthLog();

// The engine whose loader reads sample data on this thread; null elsewhere.
// Set by the loader thread as it starts.
extern thread_local MusicEngine* LoadingFor;

// The SoundFont the system means: FluidSynth's own default when that file
// exists, else the first .sf2 or .sf3 file in the first of the folders that
// has one (a name starting with "default" before the others, then by name).
// Empty when there is none.
std::string FindSoundFont(const std::string& fluidSynthDefault,
                          const std::vector<std::string>& folders);
std::string SystemSoundFont();

// Reads the SoundFont's instrument headers; its sample data stays on disk
// until a segment needs it.
int LoadSoundFont(fluid_synth_t* synth, fluid_settings_t* settings, const std::string& path);

// The text in lower case (ASCII).
std::string LowerCase(std::string text);
