// A DirectMusic-8-style music layer: Standard MIDI Files read by our own
// reader, timed sample-accurately in the audio callback, and synthesised by
// FluidSynth with the system's General MIDI SoundFont; SDL2 audio carries the
// samples to the default output.
#pragma once

#include "pfD3D8.h" // HRESULT
#include "pfWindow.h"

#include <cstdint>
#include <memory>
#include <string>

constexpr HRESULT DMUS_E_DRIVER_FAILED = static_cast<HRESULT>(0x88781101u);
constexpr HRESULT DMUS_E_DEVICE_IN_USE = static_cast<HRESULT>(0x88781103u);
constexpr HRESULT DMUS_E_LOADER_FAILEDOPEN = static_cast<HRESULT>(0x88781190u);
constexpr HRESULT DMUS_E_NOT_INIT = static_cast<HRESULT>(0x88781132u);
constexpr uint32_t DMUS_AUDIOF_ALL = 63;
constexpr uint32_t DMUS_APATH_DYNAMIC_STEREO = 8;
constexpr uint32_t DMUS_SEGF_DEFAULT = 0x4000;

struct DMUS_AUDIOPARAMS {
    uint32_t Size, ValidData, Features, VoiceCount, SampleRate;
};

class DirectMusicSegment8;
class DirectMusicLoader8;
class DirectMusicPerformance8;
using DirectMusicSegment8Ref = std::shared_ptr<DirectMusicSegment8>;
using DirectMusicLoader8Ref = std::shared_ptr<DirectMusicLoader8>;
using DirectMusicPerformance8Ref = std::shared_ptr<DirectMusicPerformance8>;

// Factories behind the root object (pfDirectX8).
HRESULT CreateDirectMusicLoader(DirectMusicLoader8Ref& loader);
HRESULT CreateDirectMusicPerformance(DirectMusicPerformance8Ref& performance);
