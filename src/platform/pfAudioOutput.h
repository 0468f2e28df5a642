// Audio output: the SDL2 audio device that carries the engine's samples to
// the default output, and its callback.
#pragma once

#include <cstdint>

struct MusicEngine;

constexpr int32_t DeviceSampleRate = 44100;

// SDL's audio subsystem, held by each performance that opens a device. False
// when no audio driver can start.
bool StartAudioSubsystem();
void StopAudioSubsystem();

// Opens the default output (DeviceSampleRate, stereo floats) with a callback
// that renders the engine, and starts it. 0 when it cannot be opened; busy
// then tells whether the device is in use.
uint32_t OpenAudioDevice(MusicEngine* engine, bool& busy);
void CloseAudioDevice(uint32_t device); // waits for the callback to finish
