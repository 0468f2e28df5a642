// Reads a Standard MIDI File into one time-ordered event list and its tempo
// map, refusing what it cannot play.
#include "pfMidiFile.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <queue>

namespace {

// More events than any real tune holds: a file beyond this is refused rather
// than expanded into a huge table.
constexpr size_t MaxMidiEvents = size_t{1} << 21;
constexpr uint32_t DefaultMicrosPerQuarter = 500000; // 120 beats per minute

uint32_t ReadBe32(const std::vector<uint8_t>& d, size_t pos) {
    return (uint32_t{d[pos]} << 24) | (uint32_t{d[pos + 1]} << 16) | (uint32_t{d[pos + 2]} << 8) |
           uint32_t{d[pos + 3]};
}

uint16_t ReadBe16(const std::vector<uint8_t>& d, size_t pos) {
    return static_cast<uint16_t>((d[pos] << 8) | d[pos + 1]);
}

// A variable-length number: at most four bytes of seven bits each.
bool ReadVarLen(const std::vector<uint8_t>& d, size_t& pos, size_t end, uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos >= end)
            return false;
        uint8_t b = d[pos++];
        value = (value << 7) | (b & 0x7Fu);
        if ((b & 0x80u) == 0)
            return true;
    }
    return false;
}

// Walks the events of one track. The file is read twice: once in track
// order to check it and gather the tempo map, then once more to merge the
// tracks' channel messages in time order straight into the song, which so
// never holds more than its own events.
struct TrackCursor {
    const std::vector<uint8_t>* Data;
    size_t Pos, End;
    uint64_t Tick = 0;
    uint8_t Running = 0;
};

enum class TrackStep { Message, End, Error };

struct TrackParser {
    const std::vector<uint8_t>& Data;
    MidiSong& Song;
    std::string& Reason;
    bool Checking = true; // the first reading: tempos and the end are gathered

    TrackStep Fail(const char* why) {
        Reason = why;
        return TrackStep::Error;
    }

    // Skips a length-prefixed body (meta or system-exclusive data).
    bool SkipBody(size_t& pos, size_t end, uint32_t& length) {
        if (!ReadVarLen(Data, pos, end, length)) {
            Fail("a variable-length number runs past its track");
            return false;
        }
        if (length > end - pos) {
            Fail("an event runs past the end of its track");
            return false;
        }
        return true;
    }

    // Moves the cursor past its next channel message, which it leaves in
    // `event` (the tick in the cursor), or to the end of the track.
    TrackStep Next(TrackCursor& c, MidiEvent& event) {
        size_t& pos = c.Pos;
        size_t end = c.End;
        while (pos < end) {
            uint32_t delta = 0;
            if (!ReadVarLen(Data, pos, end, delta))
                return Fail("a variable-length number runs past its track");
            c.Tick += delta;
            if (pos >= end)
                return Fail("a track ends inside an event");
            uint8_t b = Data[pos];
            if (b == 0xFF) {
                if (end - pos < 2)
                    return Fail("a track ends inside an event");
                uint8_t type = Data[pos + 1];
                pos += 2;
                uint32_t length = 0;
                if (!SkipBody(pos, end, length))
                    return TrackStep::Error;
                if (type == 0x2F) {
                    if (Checking)
                        Song.EndTick = std::max(Song.EndTick, c.Tick);
                    return TrackStep::End; // anything after End of Track is ignored
                }
                if (type == 0x51 && length == 3 && Checking) {
                    uint32_t micros = (uint32_t{Data[pos]} << 16) | (uint32_t{Data[pos + 1]} << 8) |
                                      uint32_t{Data[pos + 2]};
                    if (micros == 0)
                        return Fail("a tempo of zero");
                    if (Song.Tempos.size() >= MaxMidiEvents)
                        return Fail("too many events");
                    Song.Tempos.push_back({c.Tick, micros});
                }
                pos += length;
                continue;
            }
            if (b == 0xF0 || b == 0xF7) {
                ++pos;
                uint32_t length = 0;
                if (!SkipBody(pos, end, length))
                    return TrackStep::Error;
                pos += length;
                continue;
            }
            if (b > 0xF0)
                return Fail("a system message inside a track");
            if (b & 0x80u) {
                c.Running = b;
                ++pos;
            } else if (c.Running == 0) {
                return Fail("a data byte without a status");
            }
            uint8_t kind = c.Running & 0xF0u;
            size_t count = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
            if (end - pos < count)
                return Fail("a track ends inside an event");
            uint8_t d1 = Data[pos];
            uint8_t d2 = count == 2 ? Data[pos + 1] : 0;
            if ((d1 | d2) & 0x80u)
                return Fail("a status byte where data was expected");
            pos += count;
            event = {static_cast<uint32_t>(c.Tick), c.Running, d1, d2};
            return TrackStep::Message;
        }
        return Fail("a track without End of Track");
    }

    // The first reading of a track: false with the reason when it is not
    // playable. Counts its channel messages into `events`.
    bool Check(size_t pos, size_t end, size_t& events) {
        TrackCursor c{&Data, pos, end};
        MidiEvent e{};
        for (;;) {
            TrackStep step = Next(c, e);
            if (step == TrackStep::End)
                return true;
            if (step == TrackStep::Error)
                return false;
            if (events >= MaxMidiEvents) {
                Fail("too many events");
                return false;
            }
            ++events;
        }
    }

    void Append(uint64_t tick, MidiEvent e) {
        auto high = static_cast<uint32_t>(tick >> 32);
        if (high != (Song.TickHighs.empty() ? 0 : Song.TickHighs.back().High))
            Song.TickHighs.push_back({Song.Events.size(), high});
        Song.Events.push_back(e);
    }

    // The second reading: the tracks' messages in time order, those at one
    // tick in track order, each track's in file order.
    void Merge(const std::vector<std::pair<size_t, size_t>>& tracks, size_t events) {
        Checking = false;
        Song.Events.reserve(events);
        std::vector<TrackCursor> cursors;
        std::vector<MidiEvent> heads;
        // (tick, track) of each track's next message, the earliest on top.
        using Key = std::pair<uint64_t, size_t>;
        std::priority_queue<Key, std::vector<Key>, std::greater<>> next;
        for (auto [pos, end] : tracks) {
            cursors.push_back({&Data, pos, end});
            heads.push_back({});
            if (Next(cursors.back(), heads.back()) == TrackStep::Message)
                next.push({cursors.back().Tick, cursors.size() - 1});
        }
        while (!next.empty()) {
            auto [tick, track] = next.top();
            next.pop();
            Append(tick, heads[track]);
            if (Next(cursors[track], heads[track]) == TrackStep::Message)
                next.push({cursors[track].Tick, track});
        }
    }
};

void BuildTempoMap(MidiSong& song) {
    std::stable_sort(song.Tempos.begin(), song.Tempos.end(),
                     [](const MidiTempo& a, const MidiTempo& b) { return a.Tick < b.Tick; });
    // At one tick the last change (in track order) wins.
    std::vector<MidiTempo> map;
    map.push_back({0, DefaultMicrosPerQuarter});
    for (const MidiTempo& t : song.Tempos) {
        if (t.Tick == map.back().Tick)
            map.back() = t;
        else
            map.push_back(t);
    }
    song.Tempos = std::move(map);
    song.TempoSeconds.assign(song.Tempos.size(), 0.0);
    for (size_t i = 1; i < song.Tempos.size(); ++i) {
        double ticks = static_cast<double>(song.Tempos[i].Tick - song.Tempos[i - 1].Tick);
        song.TempoSeconds[i] = song.TempoSeconds[i - 1] +
                               ticks * song.Tempos[i - 1].MicrosPerQuarter / (1e6 * song.Division);
    }
}

} // namespace

bool ParseMidiFile(const std::vector<uint8_t>& data, MidiSong& song, std::string& reason) {
    song = MidiSong{};
    if (data.empty()) {
        reason = "the file is empty";
        return false;
    }
    if (data.size() > MaxMidiFileBytes) {
        reason = "the file is too large";
        return false;
    }
    if (data.size() < 14 || ReadBe32(data, 0) != 0x4D546864u) { // "MThd"
        reason = "not a Standard MIDI File";
        return false;
    }
    uint32_t headerLength = ReadBe32(data, 4);
    if (headerLength < 6 || headerLength > data.size() - 8) {
        reason = "a bad header length";
        return false;
    }
    uint16_t format = ReadBe16(data, 8);
    uint16_t tracks = ReadBe16(data, 10);
    uint16_t division = ReadBe16(data, 12);
    if (format > 1 || tracks == 0 || (format == 0 && tracks != 1)) {
        reason = "an unsupported format or track count";
        return false;
    }
    if (division == 0 || (division & 0x8000u)) {
        reason = "an unsupported time division";
        return false;
    }
    song.Division = division;

    TrackParser parser{data, song, reason};
    std::vector<std::pair<size_t, size_t>> withEvents; // the tracks that hold channel messages
    size_t events = 0;
    size_t pos = 8 + size_t{headerLength};
    for (uint16_t found = 0; found < tracks;) {
        if (data.size() - pos < 8) {
            reason = "the file ends before its last track";
            return false;
        }
        uint32_t id = ReadBe32(data, pos);
        uint32_t length = ReadBe32(data, pos + 4);
        pos += 8;
        if (length > data.size() - pos) {
            reason = "a chunk length runs past the end of the file";
            return false;
        }
        if (id == 0x4D54726Bu) { // "MTrk"
            size_t before = events;
            if (!parser.Check(pos, pos + length, events))
                return false;
            if (events > before)
                withEvents.push_back({pos, pos + length});
            ++found;
        }
        pos += length;
    }
    parser.Merge(withEvents, events);
    BuildTempoMap(song);
    return true;
}

uint64_t MidiEventTick(const MidiSong& song, size_t index) {
    auto it = std::upper_bound(song.TickHighs.begin(), song.TickHighs.end(), index,
                               [](size_t i, const MidiTickHigh& h) { return i < h.First; });
    uint64_t high = it == song.TickHighs.begin() ? 0 : std::prev(it)->High;
    return high << 32 | song.Events[index].TickLow;
}

double MidiTickToSeconds(const MidiSong& song, uint64_t tick) {
    auto it = std::upper_bound(song.Tempos.begin(), song.Tempos.end(), tick,
                               [](uint64_t t, const MidiTempo& e) { return t < e.Tick; });
    size_t i = static_cast<size_t>(it - song.Tempos.begin()) - 1;
    double ticks = static_cast<double>(tick - song.Tempos[i].Tick);
    return song.TempoSeconds[i] + ticks * song.Tempos[i].MicrosPerQuarter / (1e6 * song.Division);
}
