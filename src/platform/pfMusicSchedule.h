// The song laid out in audio frames for one play: the frame of each event,
// its loop, and the instruments its channels select.
#pragma once

#include "pfMidiFile.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

constexpr int32_t MidiChannels = 16;
constexpr int DrumBank = 128;
// FluidSynth renders in blocks of this many frames and starts voices only at
// a block's start, so events are dispatched at the nearest block boundary.
constexpr uint64_t SynthBlock = 64;

inline uint64_t NearestBlock(uint64_t frame) {
    return (frame + SynthBlock / 2) / SynthBlock * SynthBlock;
}
inline uint64_t NextBlock(uint64_t frame) {
    return (frame + SynthBlock - 1) / SynthBlock * SynthBlock;
}

// One segment prepared for playing at the synthesizer's rate. It plays the
// song's own events, each at the frame its tick falls on, worked out as it
// is needed rather than stored: a copy of a dense file's events would cost as
// much again as the song.
struct MusicSchedule {
    std::shared_ptr<const MidiSong> Song;
    int32_t Rate = 0; // frames a second, set by BuildSchedule
    uint64_t LengthFrames = 0;
    uint64_t LoopStartFrame = 0;
    uint64_t LoopEndFrame = 0;
    size_t LoopStartEvent = 0; // the first event at or after LoopStartFrame
    uint32_t Repeats = 0;
    // The instruments its channels select, as (bank, program) in the order
    // they are first needed; drum kits in bank 128.
    std::vector<std::pair<int, int>> Presets;

    size_t EventCount() const { return Song->Events.size(); }
    const MidiEvent& EventAt(size_t i) const { return Song->Events[i]; }
    uint64_t FrameOfTick(uint64_t tick) const {
        return static_cast<uint64_t>(std::llround(MidiTickToSeconds(*Song, tick) * Rate));
    }
    uint64_t FrameOf(size_t event) const { return FrameOfTick(MidiEventTick(*Song, event)); }
    // The first event at or after the frame (the events are in time order).
    size_t FirstEventAt(uint64_t frame) const {
        size_t low = 0, high = EventCount();
        while (low < high) {
            size_t mid = low + (high - low) / 2;
            if (FrameOf(mid) < frame)
                low = mid + 1;
            else
                high = mid;
        }
        return low;
    }
};

// The schedule of a segment's song at the rate, with the segment's loop
// points in ticks (loopEnd 0: the end of the song) and repeats.
std::shared_ptr<const MusicSchedule> BuildSchedule(std::shared_ptr<const MidiSong> song,
                                                   uint64_t loopStart, uint64_t loopEnd,
                                                   uint32_t repeats, int32_t rate);
