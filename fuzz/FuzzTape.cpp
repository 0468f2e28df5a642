// The tape reader: the whole tape checked, then replayed as a game reads it.
#include "FuzzSupport.h"
#include "FuzzTargets.h"
#include "pfTapeReader.h"

#include <string>
#include <vector>

namespace {

// A replay reads the tick a few times a pass and every reading; a tape of
// many passes is followed this far.
constexpr int MaxPasses = 100000;

void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t U32At(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The same bytes with the header's and every whole record's check made
// right, so that the fuzzer's changes reach the records' insides.
std::vector<uint8_t> WithChecksRight(const uint8_t* data, size_t size) {
    std::vector<uint8_t> b(data, data + size);
    if (b.size() < 11 || b.size() < b[10] + 15u)
        return b;
    size_t at = b[10] + 11u;
    PutU32(&b[at], TapeCrc32(b.data(), at));
    for (at += 4; b.size() - at >= 8;) {
        uint32_t length = U32At(&b[at]);
        if (length > b.size() - at - 8)
            break;
        PutU32(&b[at + 4], TapeCrc32(&b[at + 8], length));
        at += 8 + length;
    }
    return b;
}

void Replay(const uint8_t* data, size_t size) {
    const std::string path = fuzz::ScratchDir() + "/input.vtape";
    fuzz::WriteInput(path, data, size);
    std::string why;
    if (!LoadTape(path, VORLANE_VERSION, why)) {
        if (why.empty())
            fuzz::Fail("a tape refused without a reason");
        return;
    }
    int passes = 0;
    do {
        for (int i = 0; i < 3; ++i)
            ReplayTick();
        for (size_t i = 0; i < ReplayedPass().Readings.size(); ++i)
            ReplayClockReading();
        if (ReplayReadingsRanOut())
            fuzz::Fail("the tape's own readings ran out");
        for (const TapeKeyChange& change : ReplayedPass().Keys)
            if (change.State > (TapeKeyHeld | TapeKeyToggled))
                fuzz::Fail("a key state out of range");
        for (uint16_t code : ReplayedPass().Events)
            if (code > TapeEventPause)
                fuzz::Fail("an event out of range");
    } while (++passes < MaxPasses && NextReplayedPass());
    StopReplaying();
}

} // namespace

int FuzzTape(const uint8_t* data, size_t size) {
    Replay(data, size);
    std::vector<uint8_t> fixed = WithChecksRight(data, size);
    Replay(fixed.data(), fixed.size());
    return 0;
}
