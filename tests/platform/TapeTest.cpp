// The tape: what a recording writes a replay gives back, read for read and
// pass for pass, and every tape that cannot be replayed refused with its reason.
#include "pfTapeFormat.h"
#include "pfTapeReader.h"
#include "pfTapeWriter.h"

#include "support/ScratchFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Scripted passes are recorded to a tape in the scratch directory, and the tape is then loaded and
// read back, or its bytes are changed and the load must refuse it. Recording and replaying go
// through free functions that take no handle, so a recording and a replay are shared state that
// each test starts and moves on in order. Within a pass the reads come first, and the call that
// ends or advances the pass comes last. The refusal cases all start from one good tape or build a
// small one by hand, and they compare the whole text of the reason.
const std::string Version = "1.0";

// A run of passes as a game would take them: the tick stepping every fourth
// pass (the others quiet), now and then stepping inside a pass, reseeds in
// bursts, keys pressed and released, typed characters, a picture and a close.
struct ScriptedPass {
    std::vector<int32_t> Ticks; // each tick read in order
    std::vector<int64_t> Readings;
    std::vector<TapeKeyChange> Keys;
    // Typed character codes share this list with the TapeEvent constants, so their order relative
    // to each other is kept.
    std::vector<uint16_t> Events;
};

std::vector<ScriptedPass> Script(int passes) {
    std::vector<ScriptedPass> script;
    int64_t reading = 5000;
    for (int k = 0; k < passes; ++k) {
        ScriptedPass p;
        // Integer division holds the tick for four passes: passes 0 to 3 read 10000, passes 4 to 7
        // read 10016.
        int32_t tick = 10000 + (k / 4) * 16;
        p.Ticks = {tick, tick, tick};
        // The step inside a pass goes up by 15 and the next pass may fall back: pass 5 ends on
        // 10031 and pass 6 reads 10016 again. The tape therefore has to carry negative tick
        // changes too.
        if (k % 37 == 5)
            p.Ticks.insert(p.Ticks.end(), {tick + 15, tick + 15});
        // The number of readings varies from none to six: pass 0 has none, pass 4 has four, pass 8
        // has one. The gaps run from 40 to over five million, so small and large differences are
        // both coded.
        if (k % 4 == 0)
            for (int i = 0; i < k % 7; ++i)
                p.Readings.push_back(reading += 40 + i * 1000003);
        if (k % 50 == 10)
            p.Keys.push_back({static_cast<uint8_t>('W' + k % 3), TapeKeyHeld});
        // Subtracting 20 picks the key that was pressed 20 passes earlier: passes 10 and 30 both
        // give 10 % 3 = 1, which is 'X'.
        if (k % 50 == 30)
            p.Keys.push_back({static_cast<uint8_t>('W' + (k - 20) % 3), TapeKeyToggled});
        if (k % 90 == 45)
            p.Events = {32, 'x', TapeEventPicture};
        if (k + 1 == passes)
            p.Events.push_back(TapeEventClose);
        script.push_back(p);
    }
    return script;
}

// The time is mixed in so that two records ending at different times never share a digest; a
// digest handed back with the wrong record shows up.
uint64_t DigestOf(uint32_t timeMs) {
    return 0x1234567890ABCDEFull ^ timeMs;
}
uint32_t PassTimeMs(int k) {
    return static_cast<uint32_t>(k * 4);
}

// Records the script, each pass 4 ms after the last, so a record holds 250.
fs::path Record(const std::vector<ScriptedPass>& script, const std::string& name,
                bool finish = true) {
    fs::path path = ScratchDir() / name;
    std::string why;
    // An ASSERT needs a function returning void, so a failed start is only noted here and the
    // caller's LoadTape stops the test.
    EXPECT_TRUE(StartRecording(path, Version, why)) << why;
    // Static because the digest lambdas capture nothing and could not name an ordinary local. It
    // must be set before EndRecordedPass, whose digest is taken from it.
    static uint32_t time = 0;
    for (size_t k = 0; k < script.size(); ++k) {
        const ScriptedPass& p = script[k];
        for (int32_t t : p.Ticks)
            RecordTick(t);
        for (int64_t r : p.Readings)
            RecordClockReading(r);
        for (const TapeKeyChange& c : p.Keys)
            RecordKeyState(c.Key, c.State);
        for (uint16_t e : p.Events)
            RecordEvent(e);
        time = PassTimeMs(static_cast<int>(k));
        EndRecordedPass(time, [] { return DigestOf(time); });
    }
    // Without this step the passes since the last full second never reach the file, and the tape
    // has no end record. The cut-short test relies on that.
    if (finish)
        FinishRecording([] { return DigestOf(time); });
    return path;
}

TEST(TapeTest, AReplayGivesBackEveryReadingOfTheRecording) {
    const std::vector<ScriptedPass> script = Script(1000);
    fs::path path = Record(script, "round.vtape");
    std::string why;
    ASSERT_TRUE(LoadTape(path, Version, why)) << why;
    EXPECT_TRUE(ReplayedTapeFinished());
    int records = 0;
    // LoadTape already stands on pass 0, so the loop reads first and advances at its end.
    // NextReplayedPass returns false only when asked to go beyond the last pass.
    for (size_t k = 0; k < script.size(); ++k) {
        SCOPED_TRACE("pass " + std::to_string(k));
        const ScriptedPass& p = script[k];
        for (int32_t t : p.Ticks)
            ASSERT_EQ(ReplayTick(), t);
        ASSERT_EQ(ReplayTick(), p.Ticks.back()) << "past the recorded reads the tick holds";
        for (int64_t r : p.Readings)
            ASSERT_EQ(ReplayClockReading(), r);
        // This holds only when exactly the recorded number of clock readings was taken. The extra
        // tick read above does not count against it.
        ASSERT_FALSE(ReplayReadingsRanOut());
        const TapePass& got = ReplayedPass();
        ASSERT_EQ(got.Keys.size(), p.Keys.size());
        for (size_t i = 0; i < p.Keys.size(); ++i) {
            EXPECT_EQ(got.Keys[i].Key, p.Keys[i].Key);
            EXPECT_EQ(got.Keys[i].State, p.Keys[i].State);
        }
        EXPECT_EQ(got.Events, p.Events);
        uint64_t digest = 0;
        uint32_t timeMs = 0;
        // Only the last pass of a record carries a digest and a time; on other passes this returns
        // false and the two variables stay unused.
        if (ReplayedPassEndsRecord(digest, timeMs)) {
            ++records;
            EXPECT_EQ(digest, DigestOf(timeMs));
            EXPECT_EQ(timeMs, k + 1 == script.size() ? PassTimeMs(static_cast<int>(k))
                                                     : PassTimeMs(static_cast<int>(k)));
            EXPECT_TRUE(timeMs % 1000 < 4 || k + 1 == script.size()) << timeMs;
        }
        ASSERT_EQ(NextReplayedPass(), k + 1 < script.size());
    }
    // The 1000 passes end at 3996 ms: records close at 1000, 2000 and 3000 ms, and finishing
    // writes the fourth.
    EXPECT_EQ(records, 4);
    StopReplaying();
    // Quiet passes and small changes keep the tape small: a few bytes a pass.
    EXPECT_LT(fs::file_size(path), 10u * script.size());
}

TEST(TapeTest, AReadingTheTapeLacksOrLeavesOverIsOutOfStep) {
    fs::path path = Record(Script(8), "readings.vtape");
    std::string why;
    ASSERT_TRUE(LoadTape(path, Version, why)) << why;
    ASSERT_TRUE(NextReplayedPass()); // pass 1 has no readings
    ReplayClockReading();
    EXPECT_TRUE(ReplayReadingsRanOut());
    // Loading again goes back to pass 0 and clears the out-of-step state left by the reading too
    // many.
    ASSERT_TRUE(LoadTape(path, Version, why)) << why;
    for (int k = 0; k < 4; ++k)
        ASSERT_TRUE(NextReplayedPass());
    EXPECT_TRUE(ReplayReadingsRanOut()) << "pass 4's four readings were never taken";
    StopReplaying();
}

TEST(TapeTest, ATapeCutShortReplaysItsWholeRecords) {
    const std::vector<ScriptedPass> script = Script(600);
    fs::path path = Record(script, "cut.vtape", false);
    std::string why;
    ASSERT_TRUE(LoadTape(path, Version, why)) << why;
    EXPECT_FALSE(ReplayedTapeFinished());
    EXPECT_DOUBLE_EQ(ReplayedTapeSeconds(), 2.0);
    // Starts at one because the loaded tape already stands on its first pass.
    int passes = 1;
    while (NextReplayedPass())
        ++passes;
    EXPECT_EQ(passes, 501); // passes 0 to 500: the record at 2000 ms is the last written
    StopReplaying();
}

TEST(TapeTest, ARecordingToAFileThatCannotBeWrittenSaysWhy) {
    std::string why;
    EXPECT_FALSE(StartRecording(ScratchDir() / "no-such-dir" / "t.vtape", Version, why));
    EXPECT_EQ(why, "No such file or directory");
    // Here the path exists but is a directory, so the reason must come from opening it rather than
    // from looking it up.
    EXPECT_FALSE(StartRecording(ScratchDir(), Version, why));
    EXPECT_EQ(why, "Is a directory");
    EXPECT_FALSE(Recording());
    // This device exists only on some systems, hence the check. It can be opened for writing, so
    // the refusal has to come from looking at the kind of file.
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_FALSE(StartRecording("/dev/full", Version, why));
        EXPECT_EQ(why, "not a regular file");
    }
}

// The bytes of a good tape, changed.
struct BadTape {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Change;
    std::string Why; // what the refusal says, in full; @L is the first record's
                     // length, @E where the good tape's end record begins
};

void PrintTo(const BadTape& c, std::ostream* out) {
    *out << c.Name;
}

std::vector<uint8_t> GoodTape() {
    // Recorded once and kept, so the length and end offset worked out for the expected text belong
    // to the same bytes that were changed. Callers get a copy and may alter it freely.
    static const std::vector<uint8_t> bytes = ReadBytes(Record(Script(600), "good.vtape"));
    return bytes;
}

// The header of the good tape is 8 + 2 + 1 + 3 + 4 = 18 bytes; its first
// record's head follows.
constexpr size_t HeaderBytes = 18;

// Byte 10 holds the length of the version text, so the check covers 11 bytes plus that text and is
// stored right after it, low byte first. With "1.0" it covers bytes 0 to 13 and sits in 14 to 17.
// A case that edits the header on purpose must call this, or it would be refused as damaged before
// its own reason is reached.
void FixHeaderCheck(std::vector<uint8_t>& b) {
    uint32_t crc = TapeCrc32(b.data(), b[10] + 11u);
    for (int i = 0; i < 4; ++i)
        b[b[10] + 11u + i] = static_cast<uint8_t>(crc >> (8 * i));
}

// The good header followed by one record of this payload.
std::vector<uint8_t> WithRecord(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> b = TapeHeader(Version);
    uint32_t n = static_cast<uint32_t>(payload.size()), crc = TapeCrc32(payload.data(), n);
    for (uint32_t v : {n, crc})
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// A pass record holding one pass of these coded bytes, and its digest.
std::vector<uint8_t> OnePass(std::vector<uint8_t> coded, uint8_t passes = 1) {
    std::vector<uint8_t> payload{'P', 0, passes};
    payload.insert(payload.end(), coded.begin(), coded.end());
    payload.insert(payload.end(), 8, 0);
    return WithRecord(payload);
}

class BadTapes : public ::testing::TestWithParam<BadTape> {};

TEST_P(BadTapes, AreRefusedWithTheirReason) {
    std::vector<uint8_t> bytes = GoodTape();
    GetParam().Change(bytes);
    fs::path path = ScratchDir() / (std::string(GetParam().Name) + ".vtape");
    WriteBytes(path, bytes);
    std::string want = GetParam().Why;
    const std::vector<uint8_t> good = GoodTape();
    // The first record's length stands right after the 18 header bytes, low byte first.
    uint32_t length = good[18] | good[19] << 8 | good[20] << 16 | good[21] << 24;
    if (size_t at = want.find("@L"); at != std::string::npos)
        want.replace(at, 2, std::to_string(length));
    // The end record is the last thing in the good tape, so its start is the file size less its
    // own size. The 600 must match the pass count GoodTape records.
    if (size_t at = want.find("@E"); at != std::string::npos)
        want.replace(at, 2, std::to_string(good.size() - TapeEndRecord(600).size()));
    std::string why;
    EXPECT_FALSE(LoadTape(path, Version, why));
    EXPECT_EQ(why, want);
    EXPECT_FALSE(Replaying());
}

INSTANTIATE_TEST_SUITE_P(
    Tapes, BadTapes,
    ::testing::Values(
        BadTape{"Empty", [](auto& b) { b.clear(); }, "the file is empty"},
        BadTape{"NoTape",
                [](auto& b) {
                    // Three bytes are also too few for a header, so this shows that the wrong
                    // beginning is reported ahead of the truncation.
                    b = {'P', 'N', 'G'};
                },
                "not a tape (it does not begin with VORLTAPE)"},
        BadTape{"CutInItsHeader", [](auto& b) { b.resize(12); },
                "the tape is truncated inside its header"},
        BadTape{"HeaderDamaged", [](auto& b) { b[12] ^= 1; },
                "the tape is damaged: its header fails its check"},
        BadTape{"AnotherFormat",
                [](auto& b) {
                    b[8] = 2;
                    FixHeaderCheck(b);
                },
                "a tape of format version 2; this vorlane reads version 1"},
        BadTape{"AnotherGame",
                [](auto& b) {
                    b[11] = '0', b[13] = '9';
                    FixHeaderCheck(b);
                },
                "recorded by vorlane 0.9; this is vorlane 1.0"},
        BadTape{"HeaderOnly", [](auto& b) { b.resize(HeaderBytes); },
                "the tape holds no pass (its recording ended within its first second)"},
        BadTape{"CutInARecordsHead", [](auto& b) { b.resize(HeaderBytes + 5); },
                "the tape is truncated at byte 18: a record's head is cut short"},
        BadTape{"CutInARecord", [](auto& b) { b.resize(HeaderBytes + 100); },
                "the tape is truncated at byte 18: a record of @L bytes runs past its end"},
        BadTape{"RecordDamaged", [](auto& b) { b[HeaderBytes + 20] ^= 0x40; },
                "the tape is damaged at byte 18: a record fails its check"},
        BadTape{
            "LengthLies",
            [](auto& b) { b[HeaderBytes] = 1, b[HeaderBytes + 1] = 0, b[HeaderBytes + 2] = 0x10; },
            "a record's length lies at byte 18 (1048577 bytes; a record has 1 to 1048576)"},
        BadTape{"PassCountLies",
                [](auto& b) {
                    b = OnePass({1, 1, 0x20}, 3);
                },
                "the tape is damaged at byte 18: its pass count lies (it codes fewer)"},
        BadTape{"PassCountLiesLow",
                [](auto& b) {
                    b = OnePass({1, 1, 0x20, 0}, 1);
                },
                "the tape is damaged at byte 18: its pass count lies (1; it codes more)"},
        BadTape{"QuietCountLies",
                [](auto& b) {
                    // A zero byte opens a run of quiet passes and the next byte is its length;
                    // nine cannot fit in a record of two passes.
                    b = OnePass({0, 9}, 2);
                },
                "the tape is damaged at byte 18: its count of quiet passes lies (9)"},
        BadTape{"KeyCountLies",
                [](auto& b) {
                    b = OnePass({4, 100, 'W', 1});
                },
                "the tape is damaged at byte 18: its count of key changes lies (100)"},
        BadTape{"ReadingCountLies",
                [](auto& b) {
                    // Four bytes of seven set bits and a last one of four make 32 set bits,
                    // 4294967295. The count has to be refused before it is used to read or reserve
                    // that many readings.
                    b = OnePass({2, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 1});
                },
                "the tape is damaged at byte 18: its count of clock readings lies (4294967295)"},
        BadTape{"TickOutOfRange",
                [](auto& b) {
                    // The same varint as a signed change: odd values stand for negatives, so
                    // 4294967295 becomes -2147483648.
                    b = OnePass({1, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F});
                },
                "the tape is damaged at byte 18: its tick lies (-2147483648)"},
        BadTape{"EventOutOfRange",
                [](auto& b) {
                    // The varint's low seven bits come first: 0x10 + (0x7F << 7) = 16 + 16256 =
                    // 16272.
                    b = OnePass({8, 1, 0x90, 0x7F});
                },
                "the tape is damaged at byte 18: its event lies (16272)"},
        BadTape{"VarintTooLong",
                [](auto& b) {
                    // Nine bytes already fill 63 bits, so the tenth may add only one bit, and 0x7F
                    // brings seven.
                    b = OnePass({1, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F});
                },
                "the tape is damaged at byte 18: its tick does not fit 64 bits"},
        BadTape{"NoKind",
                [](auto& b) {
                    b = WithRecord({'X', 0});
                },
                "the tape is damaged at byte 18: it is of no kind a tape has (88)"},
        BadTape{"EndCountLies",
                [](auto& b) {
                    // The payload is 3 + 2 + 8 = 13 bytes and its head 8, so the end record begins
                    // at 18 + 21 = 39, the byte named in the reason.
                    b = OnePass({0, 1});
                    std::vector<uint8_t> end = TapeEndRecord(7);
                    b.insert(b.end(), end.begin(), end.end());
                },
                "the tape is damaged at byte 39: its end's pass count lies (7, the tape holds 1)"},
        BadTape{"RecordsAfterTheEnd",
                [](auto& b) {
                    // The added end record is itself well formed and has the right count; the
                    // fault is reported at the first end record, not at the one added.
                    std::vector<uint8_t> end = TapeEndRecord(600);
                    b.insert(b.end(), end.begin(), end.end());
                },
                "the tape is damaged at byte @E: records follow its end"}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
