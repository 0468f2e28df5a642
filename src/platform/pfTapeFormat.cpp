// The tape's bytes: header, records, checks and the coding of a pass.
//
// Numbers are coded as little-endian base-128 varints. A pass record's
// passes each begin with a varint head: 0 starts a run of quiet passes (its
// count follows); otherwise its bits say which parts follow: 1 the tick runs
// (their number, each value's signed change from the last tick, the counts of
// all but the last), 2 the clock readings (their number, each one's rise from
// the last), 4 the key changes (their number, then key and state bytes), 8
// the events (their number, then each code). A part that is not there has
// nothing: no tick part means the tick held its last value.
#include "pfTapeFormat.h"

#include <cstring>

#include <zlib.h>

namespace {

// Eight characters without a terminator, so sizeof Magic is 8. In the header the format version
// follows at bytes 8 and 9, the length of the game version at 10 and its text from 11.
constexpr char Magic[8] = {'V', 'O', 'R', 'L', 'T', 'A', 'P', 'E'};
constexpr uint8_t PassKind = 'P';
constexpr uint8_t EndKind = 'E';
// Together they make 15, the largest head GetTapePass accepts; a new part needs its bit added
// there too.
constexpr uint64_t HeadTicks = 1, HeadReadings = 2, HeadKeys = 4, HeadEvents = 8;
// Tick runs in one pass: a pass reads the tick a few hundred times at most.
constexpr uint64_t MaxTickRuns = 4096;

// Seven bits a byte, lowest first, with the top bit set while more follow: 300 becomes 0xAC 0x02.
// Zero still takes one byte.
void PutVarint(std::vector<uint8_t>& out, uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<uint8_t>(v));
}

// Folds the sign into the lowest bit, so small changes stay short either way: 0, -1, 1, -2 become
// 0, 1, 2, 3, and -64 to 63 fit one byte.
void PutSigned(std::vector<uint8_t>& out, int64_t v) {
    PutVarint(out, (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint64_t U64At(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Put together byte by byte, so p needs no alignment and the machine's byte order does not matter.
uint32_t U32At(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A varint of at most 10 bytes that fits 64 bits, then at most max.
bool GetVarint(TapeBytes& in, uint64_t max, uint64_t& v, const char* what) {
    v = 0;
    for (int shift = 0;; shift += 7) {
        if (in.At == in.End)
            return in.Fail(std::string("the record ends inside its ") + what);
        uint8_t b = *in.At++;
        // The tenth byte has room for bit 63 alone. Its continuation bit also makes it greater
        // than 1, so the loop cannot go on to an eleventh.
        if (shift == 63 && b > 1)
            return in.Fail(std::string("its ") + what + " does not fit 64 bits");
        v |= static_cast<uint64_t>(b & 0x7F) << shift;
        if (!(b & 0x80))
            break;
    }
    if (v > max)
        return in.Fail(std::string("its ") + what + " lies (" + std::to_string(v) + ")");
    return true;
}

// A count of items each of at least perItem bytes: no more than the bytes left hold.
bool GetCount(TapeBytes& in, uint64_t max, size_t perItem, uint64_t& n, const char* what) {
    if (!GetVarint(in, max, n, what))
        return false;
    // Dividing the bytes left, rather than multiplying n, cannot overflow: with 5 bytes left and 2
    // an item, at most 2 are accepted. Zero is refused because a part without items has no bit in
    // the pass head.
    if (n == 0 || n > in.Left() / perItem)
        return in.Fail(std::string("its ") + what + " lies (" + std::to_string(n) + ")");
    return true;
}

// Length, then check, then payload: the 8 bytes in front are what GetTapeRecord reads before it
// trusts the rest.
void PutRecord(std::vector<uint8_t>& out, const std::vector<uint8_t>& payload) {
    PutU32(out, static_cast<uint32_t>(payload.size()));
    PutU32(out, TapeCrc32(payload.data(), payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
}

// The values of the runs come first and their lengths after, as PutTapePass writes them. With the
// last tick at 100, changes of 16 and 5 give runs at 116 and 121, and one length follows, for the
// first.
bool GetTicks(TapeBytes& in, TapePass& pass, TapeCodeState& state) {
    uint64_t runs = 0;
    if (!GetCount(in, MaxTickRuns, 1, runs, "count of tick runs"))
        return false;
    for (uint64_t i = 0; i < runs; ++i) {
        uint64_t zigzag = 0;
        if (!GetVarint(in, UINT64_MAX, zigzag, "tick"))
            return false;
        // Undoes PutSigned: 3 becomes 1 ^ -1 = -2, and 4 becomes 2 ^ 0 = 2.
        int64_t change = static_cast<int64_t>(zigzag >> 1) ^ -static_cast<int64_t>(zigzag & 1);
        // The change is bounded to 32 bits first, so that the sums tested after it cannot overflow
        // 64.
        if (change > INT32_MAX || change < INT32_MIN || state.Tick + change < 0 ||
            state.Tick + change > INT32_MAX)
            return in.Fail("its tick lies (" + std::to_string(change) + ")");
        int64_t tick = state.Tick + change;
        state.Tick = static_cast<int32_t>(tick);
        pass.Ticks.push_back({state.Tick, 0});
    }
    // The last run has no length on the tape and keeps the Count of 0 it was pushed with.
    for (uint64_t i = 0; i + 1 < runs; ++i) {
        uint64_t count = 0;
        if (!GetVarint(in, UINT32_MAX, count, "tick run's length"))
            return false;
        if (count == 0)
            return in.Fail("its tick run's length lies (0)");
        // The index matches the run because GetTapePass hands over an empty Ticks when the pass
        // has a tick part.
        pass.Ticks[i].Count = static_cast<uint32_t>(count);
    }
    return true;
}

bool GetReadings(TapeBytes& in, TapePass& pass, TapeCodeState& state) {
    uint64_t n = 0;
    if (!GetCount(in, UINT32_MAX, 1, n, "count of clock readings"))
        return false;
    for (uint64_t i = 0; i < n; ++i) {
        uint64_t rise = 0;
        // A rise may go no further than what is left up to INT64_MAX, so the addition below cannot
        // overflow.
        if (!GetVarint(in, static_cast<uint64_t>(INT64_MAX - state.Reading), rise, "clock reading"))
            return false;
        state.Reading += static_cast<int64_t>(rise);
        pass.Readings.push_back(state.Reading);
    }
    return true;
}

bool GetKeys(TapeBytes& in, TapePass& pass) {
    uint64_t n = 0;
    // Two bytes an item lets the loop read key and state without testing for the end again.
    if (!GetCount(in, 256, 2, n, "count of key changes"))
        return false;
    for (uint64_t i = 0; i < n; ++i) {
        uint8_t key = *in.At++, keyState = *in.At++;
        // Both flags together are the highest state there is; a greater value has a bit that means
        // nothing here.
        if (keyState > (TapeKeyHeld | TapeKeyToggled))
            return in.Fail("its key state lies (" + std::to_string(keyState) + ")");
        pass.Keys.push_back({key, keyState});
    }
    return true;
}

bool GetEvents(TapeBytes& in, TapePass& pass) {
    uint64_t n = 0;
    if (!GetCount(in, UINT32_MAX, 1, n, "count of events"))
        return false;
    for (uint64_t i = 0; i < n; ++i) {
        uint64_t code = 0;
        // TapeEventPause is the highest code accepted. A new event with a higher code would be
        // refused until this limit moves.
        if (!GetVarint(in, TapeEventPause, code, "event"))
            return false;
        pass.Events.push_back(static_cast<uint16_t>(code));
    }
    return true;
}

// The pass that repeats the last tick and takes nothing else.
void QuietPass(TapePass& pass, const TapeCodeState& state) {
    pass.Ticks.push_back({state.Tick, 0});
}

std::string Seconds(uint32_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
    return text;
}

} // namespace

void TapePass::Clear() {
    Ticks.clear();
    Readings.clear();
    Keys.clear();
    Events.clear();
}

// Two or more tick runs are never quiet, even if they end on lastTick, because their lengths have
// to be kept.
bool TapePass::Quiet(int32_t lastTick) const {
    return Readings.empty() && Keys.empty() && Events.empty() &&
           (Ticks.empty() || (Ticks.size() == 1 && Ticks[0].Value == lastTick));
}

uint32_t TapeCrc32(const uint8_t* data, size_t size) {
    return static_cast<uint32_t>(crc32_z(0, data, size)); // zlib's, as PNG's chunks use
}

std::vector<uint8_t> TapeHeader(const std::string& gameVersion) {
    std::vector<uint8_t> out(Magic, Magic + sizeof Magic);
    out.push_back(static_cast<uint8_t>(TapeFormatVersion));
    out.push_back(static_cast<uint8_t>(TapeFormatVersion >> 8));
    // The length has a single byte in the header, so the text is cut to MaxVersionBytes and the
    // length written is that of the cut text.
    size_t n = gameVersion.size() < MaxVersionBytes ? gameVersion.size() : MaxVersionBytes;
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), gameVersion.begin(), gameVersion.begin() + static_cast<ptrdiff_t>(n));
    // The check covers the bytes so far, magic included, and is worked out before its own four are
    // added.
    PutU32(out, TapeCrc32(out.data(), out.size()));
    return out;
}

// Codes against state and moves it on, so passes must be written in the order they will be read,
// with one state carried through. A pass that is Quiet for state.Tick belongs in PutQuietPasses:
// its head here would be 0, after which the reader expects a count.
void PutTapePass(std::vector<uint8_t>& out, const TapePass& pass, TapeCodeState& state) {
    uint64_t head = (pass.Ticks.empty() ? 0 : HeadTicks) |
                    (pass.Readings.empty() ? 0 : HeadReadings) |
                    (pass.Keys.empty() ? 0 : HeadKeys) | (pass.Events.empty() ? 0 : HeadEvents);
    if (pass.Ticks.size() == 1 && pass.Ticks[0].Value == state.Tick)
        head &= ~HeadTicks; // the tick held its value
    PutVarint(out, head);
    if (head & HeadTicks) {
        PutVarint(out, pass.Ticks.size());
        for (const TapeTickRun& run : pass.Ticks) {
            // The first run is measured from the last tick of the pass before, the others from the
            // run in front of them.
            PutSigned(out, int64_t{run.Value} - state.Tick);
            state.Tick = run.Value;
        }
        for (size_t i = 0; i + 1 < pass.Ticks.size(); ++i)
            PutVarint(out, pass.Ticks[i].Count);
    }
    if (head & HeadReadings) {
        PutVarint(out, pass.Readings.size());
        for (int64_t reading : pass.Readings) {
            // The clock runs forwards; a reading behind the last counts as the last.
            int64_t next = reading > state.Reading ? reading : state.Reading;
            // After a reading of 80, one of 50 is written as a rise of 0 and replays as 80. An
            // unsigned varint could not carry the step back.
            PutVarint(out, static_cast<uint64_t>(next - state.Reading));
            state.Reading = next;
        }
    }
    if (head & HeadKeys) {
        PutVarint(out, pass.Keys.size());
        for (const TapeKeyChange& change : pass.Keys) {
            out.push_back(change.Key);
            out.push_back(change.State);
        }
    }
    if (head & HeadEvents) {
        PutVarint(out, pass.Events.size());
        for (uint16_t code : pass.Events)
            PutVarint(out, code);
    }
}

// count must be at least 1, as GetTapePass refuses 0.
void PutQuietPasses(std::vector<uint8_t>& out, uint32_t count) {
    PutVarint(out, 0);
    PutVarint(out, count);
}

// passes counts the quiet ones too, though a run of them takes up a single entry in coded.
std::vector<uint8_t> TapePassRecord(uint32_t timeMs, uint32_t passes,
                                    const std::vector<uint8_t>& coded, uint64_t digest) {
    std::vector<uint8_t> payload{PassKind};
    PutVarint(payload, timeMs);
    PutVarint(payload, passes);
    payload.insert(payload.end(), coded.begin(), coded.end());
    // Eight fixed bytes at the very end, so the reader finds the digest from the payload's end
    // without decoding the passes.
    for (int i = 0; i < 8; ++i)
        payload.push_back(static_cast<uint8_t>(digest >> (8 * i)));
    std::vector<uint8_t> out;
    PutRecord(out, payload);
    return out;
}

std::vector<uint8_t> TapeEndRecord(uint64_t totalPasses) {
    std::vector<uint8_t> payload{EndKind};
    PutVarint(payload, totalPasses);
    std::vector<uint8_t> out;
    PutRecord(out, payload);
    return out;
}

// Keeps the first fault, the one nearest the cause, and returns false so that a caller can report
// and leave in one statement.
bool TapeBytes::Fail(const std::string& why) {
    if (Fault.empty())
        Fault = why;
    return false;
}

bool GetTapeHeader(TapeBytes& in, const std::string& gameVersion) {
    if (in.Left() == 0)
        return in.Fail("the file is empty");
    // Compares no more bytes than there are: a file cut off after "VORL" goes on to be called
    // truncated, not something other than a tape.
    size_t magic = in.Left() < sizeof Magic ? in.Left() : sizeof Magic;
    if (std::memcmp(in.At, Magic, magic) != 0)
        return in.Fail("not a tape (it does not begin with VORLTAPE)");
    // The first test makes sure byte 10 exists before the second reads it. A version of 5 bytes
    // needs 8 + 3 + 5 + 4 = 20 bytes in all.
    if (in.Left() < sizeof Magic + 3 || in.Left() < sizeof Magic + 3 + in.At[10] + 4u)
        return in.Fail("the tape is truncated inside its header");
    const uint8_t* start = in.At;
    size_t versionBytes = in.At[10];
    size_t headerBytes = sizeof Magic + 3 + versionBytes;
    // Checked before format and version are compared, so a damaged header is reported as damage
    // and not as a tape from another version.
    if (TapeCrc32(start, headerBytes) != U32At(start + headerBytes))
        return in.Fail("the tape is damaged: its header fails its check");
    uint16_t format = static_cast<uint16_t>(start[8] | start[9] << 8);
    std::string version(reinterpret_cast<const char*>(start + 11), versionBytes);
    if (format != TapeFormatVersion)
        return in.Fail("a tape of format version " + std::to_string(format) +
                       "; this vorlane reads version " + std::to_string(TapeFormatVersion));
    if (version != gameVersion)
        return in.Fail("recorded by vorlane " + version + "; this is vorlane " + gameVersion);
    // Moves past the header and its check only on success; after a failure the position is
    // unchanged.
    in.At += headerBytes + 4;
    return true;
}

// On success record points into the tape's own bytes through Coded and CodedEnd, so those bytes
// must outlive it. On failure in stays at the record's start and record is not to be used.
bool GetTapeRecord(TapeBytes& in, TapeRecord& record) {
    const std::string where = " at byte " + std::to_string(in.Offset());
    if (in.Left() < 8)
        return in.Fail("the tape is truncated" + where + ": a record's head is cut short");
    uint32_t length = U32At(in.At);
    if (length == 0 || length > MaxRecordBytes)
        return in.Fail("a record's length lies" + where + " (" + std::to_string(length) +
                       " bytes; a record has 1 to " + std::to_string(MaxRecordBytes) + ")");
    // At least 8 bytes are left here, so the subtraction cannot wrap.
    if (length > in.Left() - 8)
        return in.Fail("the tape is truncated" + where + ": a record of " + std::to_string(length) +
                       " bytes runs past its end");
    if (TapeCrc32(in.At + 8, length) != U32At(in.At + 4))
        return in.Fail("the tape is damaged" + where + ": a record fails its check");
    // A reader of its own, ending with this record, so that a bad varint cannot run on into the
    // next. It shares Begin with the whole tape.
    TapeBytes payload{in.Begin, in.At + 8, in.At + 8 + length, {}};
    record = TapeRecord{};
    // The length was found to be at least 1, so this byte exists.
    uint8_t kind = *payload.At++;
    bool good = true;
    if (kind == EndKind) {
        record.End = true;
        good = GetVarint(payload, UINT64_MAX, record.TotalPasses, "pass count") &&
               (payload.Left() == 0 || payload.Fail("bytes follow its pass count"));
    } else if (kind == PassKind) {
        uint64_t time = 0, passes = 0;
        // The parts are read in the order TapePassRecord writes them, and the first failure stops
        // the chain. What is left must hold the 8 digest bytes before CodedEnd and Digest mean
        // anything.
        good = GetVarint(payload, UINT32_MAX, time, "time") &&
               GetVarint(payload, MaxRecordPasses, passes, "pass count") &&
               (passes > 0 || payload.Fail("its pass count lies (0)")) &&
               (payload.Left() >= 8 || payload.Fail("it ends before its digest"));
        record.TimeMs = static_cast<uint32_t>(time);
        record.Passes = static_cast<uint32_t>(passes);
        record.Coded = payload.At;
        record.CodedEnd = payload.End - 8;
        if (good)
            record.Digest = U64At(payload.End - 8);
    } else {
        good = payload.Fail("it is of no kind a tape has (" + std::to_string(kind) + ")");
    }
    // Adds the record's place in the file to the fault found inside its payload.
    if (!good)
        return in.Fail("the tape is damaged" + where + ": " + payload.Fault);
    in.At += 8 + length;
    return true;
}

// Leaves cursor.State alone: the last tick and reading run on from record to record, so the caller
// has to carry them over.
void StartTapePasses(TapePassCursor& cursor, const TapeBytes& file, const TapeRecord& record) {
    cursor.In = TapeBytes{file.Begin, record.Coded, record.CodedEnd, {}};
    cursor.PassesLeft = record.Passes;
    cursor.QuietLeft = 0;
}

bool GetTapePass(TapePassCursor& cursor, TapePass& pass) {
    pass.Clear();
    TapeBytes& in = cursor.In;
    if (cursor.PassesLeft == 0)
        return in.Fail("its passes run past its pass count");
    --cursor.PassesLeft;
    // Inside a quiet run no bytes are read; the last tick is simply handed out again.
    if (cursor.QuietLeft > 0) {
        --cursor.QuietLeft;
        QuietPass(pass, cursor.State);
        return true;
    }
    if (in.Left() == 0)
        return in.Fail("its pass count lies (it codes fewer)");
    uint64_t head = 0;
    if (!GetVarint(in, HeadTicks | HeadReadings | HeadKeys | HeadEvents, head, "pass head"))
        return false;
    if (head == 0) {
        uint64_t quiet = 0;
        // This pass has already been taken off PassesLeft, hence the 1 added back. With 10 passes
        // left, 9 remain here and a run may be up to 10 long; a run of 4 leaves QuietLeft at 3.
        if (!GetVarint(in, cursor.PassesLeft + uint64_t{1}, quiet, "count of quiet passes"))
            return false;
        if (quiet == 0)
            return in.Fail("its count of quiet passes lies (0)");
        cursor.QuietLeft = static_cast<uint32_t>(quiet - 1);
        QuietPass(pass, cursor.State);
        return true;
    }
    // Gives the pass its held tick, so that Ticks is not empty: SchedulePass takes the front of it
    // without asking.
    if (!(head & HeadTicks))
        QuietPass(pass, cursor.State);
    // The order must be that of PutTapePass, since the parts carry no marks of their own.
    return (!(head & HeadTicks) || GetTicks(in, pass, cursor.State)) &&
           (!(head & HeadReadings) || GetReadings(in, pass, cursor.State)) &&
           (!(head & HeadKeys) || GetKeys(in, pass)) &&
           (!(head & HeadEvents) || GetEvents(in, pass));
}

// Decodes the tape from end to end and returns the first fault, or an empty string for a good one.
// A tape without an end record is still good, up to its last whole record, but finished stays
// false.
std::string CheckTape(const std::vector<uint8_t>& bytes, const std::string& gameVersion,
                      bool& finished, double& seconds) {
    finished = false;
    seconds = 0;
    if (bytes.size() > MaxTapeBytes)
        return "larger than the " + std::to_string(MaxTapeBytes >> 20) + " MiB a tape may be";
    TapeBytes in{bytes.data(), bytes.data(), bytes.data() + bytes.size(), {}};
    if (!GetTapeHeader(in, gameVersion))
        return in.Fault;
    TapeCodeState state;
    TapePass pass;
    uint64_t total = 0;
    uint32_t lastTime = 0;
    while (in.Left() > 0) {
        // Taken before GetTapeRecord moves on, so that later faults name this record's start.
        const size_t at = in.Offset();
        TapeRecord record;
        if (!GetTapeRecord(in, record))
            return in.Fault;
        const std::string where = " at byte " + std::to_string(at);
        if (record.End) {
            if (record.TotalPasses != total)
                return "the tape is damaged" + where + ": its end's pass count lies (" +
                       std::to_string(record.TotalPasses) + ", the tape holds " +
                       std::to_string(total) + ")";
            if (in.Left() > 0)
                return "the tape is damaged" + where + ": records follow its end";
            finished = true;
            break;
        }
        // Equal times are allowed; only a step back is a fault.
        if (record.TimeMs < lastTime)
            return "the tape is damaged" + where + ": its time runs back to " +
                   Seconds(record.TimeMs);
        TapePassCursor cursor;
        StartTapePasses(cursor, in, record);
        // The running tick and reading go in here and come back out once the record is decoded.
        cursor.State = state;
        // A run of quiet passes is passed over whole: the time is the bytes'.
        while (cursor.PassesLeft > 0) {
            if (!GetTapePass(cursor, pass))
                return "the tape is damaged" + where + ": " + cursor.In.Fault;
            // A record of 60 quiet passes in one run comes back with 59 in both counts, so this
            // ends the loop after one round. It cannot go below zero, because GetTapePass limits a
            // run to the passes left.
            cursor.PassesLeft -= cursor.QuietLeft;
            cursor.QuietLeft = 0;
        }
        // The passes are used up, so bytes still unread mean the record codes more than it counts.
        if (cursor.In.Left() > 0 || cursor.QuietLeft > 0)
            return "the tape is damaged" + where + ": its pass count lies (" +
                   std::to_string(record.Passes) + "; it codes more)";
        state = cursor.State;
        total += record.Passes;
        lastTime = record.TimeMs;
    }
    // Reached with a header alone, or with an end record that counts 0 passes.
    if (total == 0)
        return "the tape holds no pass (its recording ended within its first second)";
    seconds = lastTime / 1000.0;
    return {};
}
