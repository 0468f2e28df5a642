// The tape's bytes: its header, its records with their checks, and how the
// inputs of one pass of the game loop are coded in them.
//
// A tape is a header (the magic "VORLTAPE", the format's version, the game's
// version, a CRC-32 of those) and then records, each its length, a CRC-32 of
// its payload, and the payload. A pass record holds the passes of about a
// second of play and the world's digest after the last of them; an end record
// says the recording was finished, and how many passes it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint16_t TapeFormatVersion = 1;
// The largest tape read or written: hours of play.
constexpr size_t MaxTapeBytes = size_t{32} << 20;
// The largest record's payload, and the most passes one record holds.
constexpr uint32_t MaxRecordBytes = 1 << 20;
constexpr uint32_t MaxRecordPasses = 1 << 20;
// A game version longer than this is no version of ours.
constexpr size_t MaxVersionBytes = 32;

// The events of a pass beside the typed characters (0 to 255).
constexpr uint16_t TapeEventClose = 256;
constexpr uint16_t TapeEventPicture = 257;
constexpr uint16_t TapeEventPause = 258;

// A key's state as the tape holds it.
constexpr uint8_t TapeKeyHeld = 1;
constexpr uint8_t TapeKeyToggled = 2;

// Tick reads that gave one value; the last run of a pass lasts to its end.
struct TapeTickRun {
    int32_t Value;
    uint32_t Count;
};
struct TapeKeyChange {
    uint8_t Key;
    uint8_t State; // TapeKeyHeld | TapeKeyToggled
};

// What one pass took from outside the program: the tick readings, the clock
// readings the generator was reseeded from, the keys whose state changed as
// it took its events, and those events in order.
struct TapePass {
    std::vector<TapeTickRun> Ticks;
    std::vector<int64_t> Readings;
    std::vector<TapeKeyChange> Keys;
    std::vector<uint16_t> Events;
    void Clear();
    // Nothing but tick reads of the value the last pass ended with.
    bool Quiet(int32_t lastTick) const;
};

// The values the coding of the next pass is relative to.
struct TapeCodeState {
    int32_t Tick = 0;
    int64_t Reading = 0;
};

uint32_t TapeCrc32(const uint8_t* data, size_t size);

// The header for a tape of this game version.
std::vector<uint8_t> TapeHeader(const std::string& gameVersion);

// Appends a pass, or a run of quiet passes, to a pass record's payload.
void PutTapePass(std::vector<uint8_t>& out, const TapePass& pass, TapeCodeState& state);
void PutQuietPasses(std::vector<uint8_t>& out, uint32_t count);
// A whole record: the pass record's payload begins with its time into the
// tape (ms) and its pass count, the passes follow and the digest ends it.
std::vector<uint8_t> TapePassRecord(uint32_t timeMs, uint32_t passes,
                                    const std::vector<uint8_t>& coded, uint64_t digest);
std::vector<uint8_t> TapeEndRecord(uint64_t totalPasses);

// Reading: a cursor over bytes of the tape that stops at its first fault,
// with the fault's description and the byte of the file where it lies.
struct TapeBytes {
    const uint8_t* Begin = nullptr; // the file's first byte
    const uint8_t* At = nullptr;
    const uint8_t* End = nullptr;
    std::string Fault;
    bool Fail(const std::string& why);
    size_t Offset() const { return static_cast<size_t>(At - Begin); }
    size_t Left() const { return static_cast<size_t>(End - At); }
};

// One record as read: a pass record's time, pass count, the span of its
// coded passes and the digest; or the end record's total.
struct TapeRecord {
    bool End = false;
    uint32_t TimeMs = 0;
    uint32_t Passes = 0;
    const uint8_t* Coded = nullptr;
    const uint8_t* CodedEnd = nullptr;
    uint64_t Digest = 0;
    uint64_t TotalPasses = 0;
};

// Checks the header: the magic, its check, the format's and the game's version.
bool GetTapeHeader(TapeBytes& in, const std::string& gameVersion);
// Reads the next record's framing and check (not its passes).
bool GetTapeRecord(TapeBytes& in, TapeRecord& record);

// The passes of one pass record, decoded one at a time.
struct TapePassCursor {
    TapeBytes In;
    TapeCodeState State;
    uint32_t PassesLeft = 0;
    uint32_t QuietLeft = 0;
};
void StartTapePasses(TapePassCursor& cursor, const TapeBytes& file, const TapeRecord& record);
bool GetTapePass(TapePassCursor& cursor, TapePass& pass);

// The whole tape checked as a replay would read it: every record, every
// pass. Returns an empty string for a good tape, else why it is refused.
// finished tells whether it ends with the end record, seconds how long it is.
std::string CheckTape(const std::vector<uint8_t>& bytes, const std::string& gameVersion,
                      bool& finished, double& seconds);
