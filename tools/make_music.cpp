// make_music: writes the game's looping tune as a Standard MIDI File.
//
// Usage: make_music <output.mid>
//
// The tune is a 32-bar loop in A minor at 145 BPM (about 53 seconds), format 1:
// a tempo track plus one track per part (bass, lead, pad, arpeggio, strings, drums).
// Every track ends on the same bar line, so the player can loop the whole file
// from its start to its end without a gap. The output is fully deterministic.
//
//   bars  1- 4  intro       Am F C G              drums, bass, pad; arpeggio from bar 3
//   bars  5-12  section A   Am F C G Am F G E     the lead melody enters
//   bars 13-20  section B   Dm Am F E Dm Am F G   long lead notes, held strings
//   bars 21-28  section A'  as A                  strings double the lead, busier drums
//   bars 29-32  turnaround  F G E E               climbing lead, drum fill back into bar 1

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Timing

constexpr int Ppq = 480;          // ticks per quarter note
constexpr int Step = Ppq / 4;     // one sixteenth note
constexpr int Eighth = Ppq / 2;   // one eighth note
constexpr int BarTicks = Ppq * 4; // 4/4 time
constexpr int BarCount = 32;
constexpr int LoopEnd = BarCount * BarTicks; // every track's End of Track
constexpr int Bpm = 145;
constexpr int MicrosPerQuarter = 60000000 / Bpm;

// First tick of a bar; bars count from 1.
int BarStart(int bar) {
    return (bar - 1) * BarTicks;
}

// ---------------------------------------------------------------------------
// Events and tracks

struct Event {
    int Tick;
    int Order; // at one tick: set-up first, then note-offs, then note-ons
    std::vector<uint8_t> Bytes;
};

struct Track {
    std::string Name;
    int Channel; // 0-based; 9 is the General MIDI drum channel
    std::vector<Event> Events;
};

uint8_t Byte(int value) {
    return static_cast<uint8_t>(value & 0xFF);
}

void AddControl(Track& track, int controller, int value) {
    track.Events.push_back({0, 0, {Byte(0xB0 | track.Channel), Byte(controller), Byte(value)}});
}

// Program number as General MIDI lists it (1-128), volume (CC7), pan (CC10), reverb (CC91).
void SetUp(Track& track, int gmProgram, int volume, int pan, int reverb) {
    track.Events.push_back({0, 0, {Byte(0xC0 | track.Channel), Byte(gmProgram - 1)}});
    AddControl(track, 7, volume);
    AddControl(track, 10, pan);
    AddControl(track, 91, reverb);
}

// One note: a note-on at tick and its note-off length ticks later.
void AddNote(Track& track, int tick, int length, int pitch, int velocity) {
    if (length <= 0 || tick + length >= LoopEnd) {
        std::fprintf(stderr, "make_music: note at tick %d runs past the loop end\n", tick);
        std::exit(1);
    }
    track.Events.push_back({tick, 2, {Byte(0x90 | track.Channel), Byte(pitch), Byte(velocity)}});
    // The note-off is written as a note-on with velocity 0, so that a run of notes shares
    // one status byte (running status).
    track.Events.push_back({tick + length, 1, {Byte(0x90 | track.Channel), Byte(pitch), 0}});
}

// ---------------------------------------------------------------------------
// Harmony: one chord per bar

struct Chord {
    int Bass;                 // bass root, octave 1-2
    std::array<int, 3> Tones; // root, third, fifth as semitones above the root
};

constexpr std::array<int, 3> Minor{0, 3, 7};
constexpr std::array<int, 3> Major{0, 4, 7};
const Chord Am{33, Minor};
const Chord Dm{38, Minor};
const Chord F{29, Major};
const Chord C{36, Major};
const Chord G{31, Major};
const Chord E{28, Major};

const std::array<Chord, BarCount> Progression{
    Am, F,  C, G,               // intro
    Am, F,  C, G, Am, F,  G, E, // section A
    Dm, Am, F, E, Dm, Am, F, G, // section B
    Am, F,  C, G, Am, F,  G, E, // section A'
    F,  G,  E, E,               // turnaround
};

const Chord& ChordAt(int bar) {
    return Progression[static_cast<size_t>(bar - 1)];
}

// The chord's three tones, each placed in [low, low + 11], lowest first: close voicings
// that move smoothly from chord to chord.
std::array<int, 3> Voice(const Chord& chord, int low) {
    std::array<int, 3> notes{};
    for (size_t i = 0; i < 3; ++i) {
        int pitch = chord.Bass + chord.Tones[i];
        notes[i] = low + ((pitch - low) % 12 + 12) % 12;
    }
    std::sort(notes.begin(), notes.end());
    return notes;
}

// ---------------------------------------------------------------------------
// Melody notes

constexpr int Gs4 = 68, A4 = 69, B4 = 71, C5 = 72, D5 = 74, E5 = 76, F5 = 77, G5 = 79, Gs5 = 80,
              A5 = 81, B5 = 83, C6 = 84;

struct Note {
    int Bar; // bar within the phrase, from 0
    int Pos; // start in sixteenths within the bar
    int Len; // length in sixteenths
    int Pitch;
};

// Section A melody, 8 bars over Am F C G Am F G E.
const Note PhraseA[] = {
    {0, 0, 2, A4},  {0, 2, 2, A4},  {0, 4, 4, E5},  {0, 8, 2, D5},  {0, 10, 2, C5},
    {0, 12, 2, B4}, {0, 14, 2, C5},                                                 //
    {1, 0, 6, A4},  {1, 6, 2, C5},  {1, 8, 4, F5},  {1, 12, 2, E5}, {1, 14, 2, C5}, //
    {2, 0, 2, E5},  {2, 2, 2, E5},  {2, 4, 4, G5},  {2, 8, 2, F5},  {2, 10, 2, E5},
    {2, 12, 2, D5}, {2, 14, 2, E5},                 //
    {3, 0, 8, D5},  {3, 8, 4, B4},  {3, 12, 4, G5}, //
    {4, 0, 2, A4},  {4, 2, 2, A4},  {4, 4, 4, E5},  {4, 8, 2, D5},  {4, 10, 2, C5},
    {4, 12, 2, B4}, {4, 14, 2, C5},                                                 //
    {5, 0, 6, A4},  {5, 6, 2, C5},  {5, 8, 4, F5},  {5, 12, 4, A5},                 //
    {6, 0, 4, G5},  {6, 4, 2, F5},  {6, 6, 2, E5},  {6, 8, 4, D5},  {6, 12, 4, B4}, //
    {7, 0, 6, Gs4}, {7, 6, 2, A4},  {7, 8, 8, B4},
};

// Section B melody, 8 bars over Dm Am F E Dm Am F G: longer, higher notes.
const Note PhraseB[] = {
    {0, 0, 8, F5},  {0, 8, 4, E5}, {0, 12, 4, D5},                 //
    {1, 0, 8, E5},  {1, 8, 4, C5}, {1, 12, 4, A4},                 //
    {2, 0, 4, C5},  {2, 4, 4, F5}, {2, 8, 6, A5},  {2, 14, 2, G5}, //
    {3, 0, 8, Gs5}, {3, 8, 8, E5},                                 //
    {4, 0, 8, F5},  {4, 8, 4, A5}, {4, 12, 4, F5},                 //
    {5, 0, 4, E5},  {5, 4, 4, A5}, {5, 8, 8, C6},                  //
    {6, 0, 4, A5},  {6, 4, 4, G5}, {6, 8, 4, F5},  {6, 12, 4, E5}, //
    {7, 0, 6, D5},  {7, 6, 2, E5}, {7, 8, 4, G5},  {7, 12, 4, B5},
};

// Turnaround melody, 4 bars over F G E E: climbs to B and leaves the last half bar to
// the drum fill.
const Note PhraseTurn[] = {
    {0, 0, 2, C5},  {0, 2, 2, F5},  {0, 4, 4, A5},  {0, 8, 2, G5},
    {0, 10, 2, F5}, {0, 12, 2, E5}, {0, 14, 2, D5}, //
    {1, 0, 2, D5},  {1, 2, 2, G5},  {1, 4, 4, B5},  {1, 8, 2, A5},
    {1, 10, 2, G5}, {1, 12, 2, F5}, {1, 14, 2, D5}, //
    {2, 0, 4, B4},  {2, 4, 4, E5},  {2, 8, 8, Gs5}, //
    {3, 0, 8, B5},
};

template <size_t N>
void PlayPhrase(Track& track, const Note (&phrase)[N], int firstBar, int transpose, int velocity,
                int gap) {
    for (const Note& note : phrase) {
        int tick = BarStart(firstBar + note.Bar) + note.Pos * Step;
        AddNote(track, tick, note.Len * Step - gap, note.Pitch + transpose, velocity);
    }
}

// ---------------------------------------------------------------------------
// Parts

// Bass: driving eighths on the chord root, with octave and fifth jumps.
using BassPattern = std::array<int, 8>; // semitones above the root, one per eighth
constexpr BassPattern BassRoots{0, 0, 0, 0, 0, 0, 0, 0};
constexpr BassPattern BassDrive{0, 0, 12, 0, 0, 12, 0, 7};
constexpr BassPattern BassBounce{0, 12, 0, 12, 0, 12, 7, 12};
constexpr BassPattern BassWalkUp{0, 0, 0, 0, 2, 2, 4, 4}; // E F# G# leading into A

Track MakeBass() {
    Track track{"Bass", 0, {}};
    SetUp(track, 39, 104, 64, 20); // Synth Bass 1
    for (int bar = 1; bar <= BarCount; ++bar) {
        const BassPattern* pattern = &BassDrive;
        if (bar <= 2) {
            pattern = &BassRoots;
        } else if (bar >= 13 && bar <= 20) {
            pattern = &BassBounce;
        } else if (bar == BarCount) {
            pattern = &BassWalkUp;
        }
        for (size_t i = 0; i < 8; ++i) {
            int offset = (*pattern)[i];
            int velocity = i % 2 == 0 ? 100 : 84;
            AddNote(track, BarStart(bar) + static_cast<int>(i) * Eighth, Eighth - 40,
                    ChordAt(bar).Bass + offset, velocity);
        }
    }
    return track;
}

// Lead: the melodies of sections A, B, A' and the turnaround.
Track MakeLead() {
    Track track{"Lead", 1, {}};
    SetUp(track, 81, 100, 72, 40); // Square Lead
    PlayPhrase(track, PhraseA, 5, 0, 100, 20);
    PlayPhrase(track, PhraseB, 13, 0, 100, 20);
    PlayPhrase(track, PhraseA, 21, 0, 104, 20);
    PlayPhrase(track, PhraseTurn, 29, 0, 104, 20);
    return track;
}

// Pad: one sustained close-voiced chord per bar, all the way through.
Track MakePad() {
    Track track{"Pad", 2, {}};
    SetUp(track, 90, 84, 40, 70); // Pad 2 (warm)
    for (int bar = 1; bar <= BarCount; ++bar) {
        for (int pitch : Voice(ChordAt(bar), 55)) {
            AddNote(track, BarStart(bar), BarTicks - 30, pitch, 70);
        }
    }
    return track;
}

// Arpeggio: runs over the chord tones an octave above the pad, from bar 3; it
// drops out for the last half of the final bar so the drum fill stands alone.
constexpr std::array<int, 16> ArpUpDown{0, 1, 2, 3, 2, 1, 0, 1, 2, 3, 2, 1, 0, 1, 2, 3};
constexpr std::array<int, 16> ArpRising{0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5, 3, 4, 5, 6};

Track MakeArp() {
    Track track{"Arpeggio", 3, {}};
    SetUp(track, 82, 72, 92, 50); // Saw Lead
    for (int bar = 3; bar <= BarCount; ++bar) {
        std::array<int, 3> v = Voice(ChordAt(bar), 64);
        // Chord tones upwards: v0 v1 v2, then the same an octave higher.
        std::array<int, 7> tones{v[0], v[1], v[2], v[0] + 12, v[1] + 12, v[2] + 12, v[0] + 24};
        const std::array<int, 16>& pattern = bar >= 29 ? ArpRising : ArpUpDown;
        // Eighths in section B, where the strings carry the harmony; sixteenths elsewhere.
        int length = bar >= 13 && bar <= 20 ? Eighth : Step;
        int count = BarTicks / length;
        if (bar == BarCount) {
            count /= 2;
        }
        for (int i = 0; i < count; ++i) {
            int velocity = i % 4 == 0 ? 80 : 62;
            AddNote(track, BarStart(bar) + i * length, length - 30,
                    tones[static_cast<size_t>(pattern[static_cast<size_t>(i)])], velocity);
        }
    }
    return track;
}

// Strings: held chords in section B and the turnaround, and the lead melody an octave
// down in section A'.
Track MakeStrings() {
    Track track{"Strings", 4, {}};
    SetUp(track, 49, 62, 24, 70); // String Ensemble 1
    for (int bar = 13; bar <= 20; ++bar) {
        for (int pitch : Voice(ChordAt(bar), 62)) {
            AddNote(track, BarStart(bar), BarTicks - 30, pitch, 76);
        }
    }
    PlayPhrase(track, PhraseA, 21, -12, 72, 10);
    for (int bar = 29; bar <= BarCount; ++bar) {
        int length = bar == BarCount ? BarTicks / 2 : BarTicks - 30;
        for (int pitch : Voice(ChordAt(bar), 62)) {
            AddNote(track, BarStart(bar), length, pitch, 80);
        }
    }
    return track;
}

// Drums: one bar of sixteenths per line; 'X' accented hit, 'x' normal hit, '.' rest.
constexpr int Kick = 36, Snare = 38, ClosedHat = 42, OpenHat = 46, LowTom = 45, MidTom = 47,
              HighTom = 50, Crash = 49;

struct DrumLine {
    int Key;
    const char* Hits; // 16 characters
};
using DrumBar = std::vector<DrumLine>;

const DrumBar DrumsIntro{
    {Kick, "X...x...X...x..."},
    {ClosedHat, "x.x.x.x.x.x.x.x."},
};
const DrumBar DrumsIntroBuild{
    {Kick, "X...x...X...x.x."},
    {Snare, "....X.......X..."},
    {ClosedHat, "x.X.x.X.x.X.x.X."},
};
const DrumBar DrumsGroove{
    {Kick, "X.....x.X.x....."},
    {Snare, "....X.......X..."},
    {ClosedHat, "x.X.x.X.x.X.x.X."},
};
const DrumBar DrumsGrooveFill{
    {Kick, "X.....x.X.x....."},
    {Snare, "....X.......Xxxx"},
    {ClosedHat, "x.X.x.X.x.X....."},
};
const DrumBar DrumsDrive{
    {Kick, "X...x...X.x.x..."},
    {Snare, "....X.......X..."},
    {ClosedHat, "xxXxxxXxxxXxxx.x"},
    {OpenHat, "..............x."},
};
const DrumBar DrumsDriveFill{
    {Kick, "X...x...X.x.x..."},
    {Snare, "....X.......Xxxx"},
    {ClosedHat, "xxXxxxXxxxXx...."},
};
const DrumBar DrumsLoopFill{
    {Kick, "X...x...X.....X."},    {Snare, "....X.........XX"},  {ClosedHat, "x.X.x.X........."},
    {HighTom, "........Xx......"}, {MidTom, "..........Xx...."}, {LowTom, "............Xx.."},
};

const DrumBar& DrumsFor(int bar) {
    if (bar <= 2) {
        return DrumsIntro;
    }
    if (bar <= 4) {
        return DrumsIntroBuild;
    }
    if (bar == 12) {
        return DrumsGrooveFill;
    }
    if (bar == 20 || bar == 28) {
        return DrumsDriveFill;
    }
    if (bar == BarCount) {
        return DrumsLoopFill;
    }
    if (bar >= 13) {
        return DrumsDrive;
    }
    return DrumsGroove;
}

Track MakeDrums() {
    Track track{"Drums", 9, {}};
    SetUp(track, 1, 100, 64, 30); // Standard kit
    for (int bar = 1; bar <= BarCount; ++bar) {
        // Crash on the top of the loop and at the start of every section.
        if (bar == 1 || bar == 5 || bar == 13 || bar == 21 || bar == 29) {
            AddNote(track, BarStart(bar), Step, Crash, 104);
        }
        for (const DrumLine& line : DrumsFor(bar)) {
            for (int i = 0; i < 16; ++i) {
                char hit = line.Hits[i];
                if (hit == '.') {
                    continue;
                }
                int velocity = hit == 'X' ? 112 : 84;
                if (line.Key == ClosedHat) {
                    velocity -= 24; // hats sit under the kit
                }
                AddNote(track, BarStart(bar) + i * Step, Step / 2, line.Key, velocity);
            }
        }
    }
    return track;
}

// ---------------------------------------------------------------------------
// Tempo track: name, time and key signature, tempo

void AddMeta(Track& track, int type, std::vector<uint8_t> data) {
    std::vector<uint8_t> bytes{0xFF, Byte(type), Byte(static_cast<int>(data.size()))};
    bytes.insert(bytes.end(), data.begin(), data.end());
    track.Events.push_back({0, 0, bytes});
}

Track MakeTempo() {
    Track track{"Vorlane", 0, {}};
    AddMeta(track, 0x58, {4, 2, 24, 8}); // 4/4, metronome every quarter
    AddMeta(track, 0x59, {0, 1});        // A minor
    AddMeta(track, 0x51,
            {Byte(MicrosPerQuarter >> 16), Byte(MicrosPerQuarter >> 8), Byte(MicrosPerQuarter)});
    return track;
}

// ---------------------------------------------------------------------------
// File writing

void PutVarLen(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t groups[5];
    int count = 0;
    do {
        groups[count++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 1) {
        out.push_back(static_cast<uint8_t>(groups[--count] | 0x80));
    }
    out.push_back(groups[0]);
}

void PutBig(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>((value >> shift) & 0xFF));
    }
}

// One MTrk chunk: the track name, the events in time order, End of Track at LoopEnd.
std::vector<uint8_t> TrackChunk(Track track) {
    std::stable_sort(track.Events.begin(), track.Events.end(), [](const Event& a, const Event& b) {
        return a.Tick != b.Tick ? a.Tick < b.Tick : a.Order < b.Order;
    });
    std::vector<uint8_t> body;
    body.push_back(0);
    body.push_back(0xFF);
    body.push_back(0x03);
    PutVarLen(body, static_cast<uint32_t>(track.Name.size()));
    body.insert(body.end(), track.Name.begin(), track.Name.end());
    int now = 0;
    uint8_t running = 0; // status byte in effect; meta events cancel it
    for (const Event& event : track.Events) {
        PutVarLen(body, static_cast<uint32_t>(event.Tick - now));
        uint8_t status = event.Bytes.front();
        auto first = event.Bytes.begin();
        if (status < 0xF0) {
            if (status == running) {
                ++first;
            }
            running = status;
        } else {
            running = 0;
        }
        body.insert(body.end(), first, event.Bytes.end());
        now = event.Tick;
    }
    PutVarLen(body, static_cast<uint32_t>(LoopEnd - now));
    body.insert(body.end(), {0xFF, 0x2F, 0x00});

    std::vector<uint8_t> chunk{'M', 'T', 'r', 'k'};
    PutBig(chunk, static_cast<uint32_t>(body.size()), 4);
    chunk.insert(chunk.end(), body.begin(), body.end());
    return chunk;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_music <output.mid>\n");
        return 2;
    }
    std::vector<Track> tracks{MakeTempo(), MakeBass(),    MakeLead(), MakePad(),
                              MakeArp(),   MakeStrings(), MakeDrums()};

    std::vector<uint8_t> file{'M', 'T', 'h', 'd'};
    PutBig(file, 6, 4);
    PutBig(file, 1, 2); // format 1: tracks play together
    PutBig(file, static_cast<uint32_t>(tracks.size()), 2);
    PutBig(file, Ppq, 2);
    for (const Track& track : tracks) {
        std::vector<uint8_t> chunk = TrackChunk(track);
        file.insert(file.end(), chunk.begin(), chunk.end());
    }

    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "make_music: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("make_music: wrote %s (%zu bytes)\n", argv[1], file.size());
    return 0;
}
