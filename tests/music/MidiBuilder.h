// Small Standard MIDI Files built in memory for the music tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// The lowest seven bits go in first and higher groups are put in front, each with its top bit set
// to say that another byte follows: 192 becomes 0x81 0x40. Zero still gives one byte, which an
// event without delay needs.
inline Bytes VarLen(uint32_t v) {
    Bytes out{static_cast<uint8_t>(v & 0x7F)};
    while (v >>= 7)
        out.insert(out.begin(), static_cast<uint8_t>(0x80 | (v & 0x7F)));
    return out;
}

// A track body: events appended one by one with their delta times.
struct TrackBuilder {
    Bytes Body;
    TrackBuilder& Ev(uint32_t delta, const Bytes& bytes) {
        Bytes d = VarLen(delta);
        Body.insert(Body.end(), d.begin(), d.end());
        Body.insert(Body.end(), bytes.begin(), bytes.end());
        return *this;
    }
    TrackBuilder& Ev(uint32_t delta, std::initializer_list<uint8_t> bytes) {
        return Ev(delta, Bytes(bytes));
    }
    // Microseconds per quarter note go out as three bytes, so only the low 24 bits count: 500000
    // becomes 0x07 0xA1 0x20.
    TrackBuilder& Tempo(uint32_t delta, uint32_t micros) {
        return Ev(delta, {0xFF, 0x51, 0x03, static_cast<uint8_t>(micros >> 16),
                          static_cast<uint8_t>(micros >> 8), static_cast<uint8_t>(micros)});
    }
    TrackBuilder& End(uint32_t delta) { return Ev(delta, {0xFF, 0x2F, 0x00}); }
};

inline void AppendBe(Bytes& b, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// `id` must hold at least four characters. The length counts the body alone, without the eight
// bytes of id and length.
inline Bytes Chunk(const char* id, const Bytes& body) {
    Bytes b(id, id + 4);
    AppendBe(b, static_cast<uint32_t>(body.size()), 4);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// The header chunk takes 14 bytes, with the format at offset 8, the track count at 10 and the
// division at 12. The first track's length then sits at offset 18, and its events start at 22.
inline Bytes Smf(uint16_t format, uint16_t division, const std::vector<TrackBuilder>& tracks) {
    Bytes header;
    AppendBe(header, format, 2);
    AppendBe(header, static_cast<uint32_t>(tracks.size()), 2);
    AppendBe(header, division, 2);
    Bytes file = Chunk("MThd", header);
    for (const TrackBuilder& t : tracks) {
        Bytes c = Chunk("MTrk", t.Body);
        file.insert(file.end(), c.begin(), c.end());
    }
    return file;
}

inline void WriteFile(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}
