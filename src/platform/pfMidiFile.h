// Standard MIDI File reader: the whole file is read at load time into one
// list of channel messages in time order plus the tempo map, so playback
// never parses anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The largest file the reader accepts.
constexpr size_t MaxMidiFileBytes = 16u * 1024u * 1024u;

// Eight bytes, however many events a file holds: the tick's upper half is
// kept once for each run of events that shares it (MidiSong::TickHighs).
struct MidiEvent {
    uint32_t TickLow; // the low 32 bits of the tick; MidiEventTick gives the whole one
    uint8_t Status;   // channel message status byte (0x80..0xEF)
    uint8_t Data1;
    uint8_t Data2; // 0 for the one-byte messages (program change, channel pressure)
};

// The events from index First on (up to the next entry) have ticks whose
// upper 32 bits are High; before the first entry they are 0.
struct MidiTickHigh {
    size_t First;
    uint32_t High;
};

struct MidiTempo {
    uint64_t Tick;
    uint32_t MicrosPerQuarter;
};

struct MidiSong {
    uint16_t Division = 0;               // ticks per quarter note
    std::vector<MidiEvent> Events;       // every track merged, ordered by tick, stable by track
    std::vector<MidiTickHigh> TickHighs; // ordered by First, each High above the one before
    std::vector<MidiTempo> Tempos;       // ordered by tick; the first entry is at tick 0
    std::vector<double> TempoSeconds;    // the time at which each tempo entry starts
    uint64_t EndTick = 0;                // the latest End of Track of all tracks
};

// Parses a whole Standard MIDI File (format 0 or 1). Returns false with a
// short reason when the data is not a file the reader can play.
bool ParseMidiFile(const std::vector<uint8_t>& data, MidiSong& song, std::string& reason);

// The tick of the event at the index, in ticks of the file's division.
uint64_t MidiEventTick(const MidiSong& song, size_t index);

// Seconds from the start of the song to the given tick, along the tempo map.
double MidiTickToSeconds(const MidiSong& song, uint64_t tick);
