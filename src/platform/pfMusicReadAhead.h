// Reading the music's synthesizer ahead: the synthesizer made and the
// SoundFont's headers read on a thread of its own while the window and the
// textures come up, for the performance that InitAudio makes next.
#pragma once

#include <fluidsynth.h>

#include <cstdint>
#include <string>

// A synthesizer for one sample rate with a SoundFont's headers read into it.
// Settings or Synth null: FluidSynth could not make them; SoundFont
// FLUID_FAILED: there is no SoundFont, or it cannot be read.
struct MadeSynth {
    fluid_settings_t* Settings = nullptr;
    fluid_synth_t* Synth = nullptr;
    int SoundFont = FLUID_FAILED;
};

// Makes the synthesizer on this thread: the SoundFont at soundFont, or the
// system's one when that is empty.
MadeSynth MakeSynth(int32_t sampleRate, const std::string& soundFont);
// Frees what MakeSynth made.
void FreeSynth(MadeSynth& made);

// Starts MakeSynth on a thread of its own (dropping any synthesizer read
// ahead before). Nothing happens when the thread cannot start.
void StartReadAhead(int32_t sampleRate, const std::string& soundFont);
// The synthesizer read ahead for this rate and SoundFont, waited for; false
// (and nothing taken) when none was started for them. One read ahead for
// anything else is dropped.
bool TakeReadAhead(int32_t sampleRate, const std::string& soundFont, MadeSynth& made);
// Waits until a read-ahead under way has finished; what it made stays for
// TakeReadAhead.
void FinishReadAhead();
