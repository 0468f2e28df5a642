// The Standard MIDI File reader and the loader in front of it.
#include "MidiBuilder.h"
#include "pfDirectMusic.h"
#include "pfMidiFile.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Ticks count from the start of the song, not from the previous event, and need 64 bits for the
// long songs below. Data2 is 0 for a message with one data byte.
struct Expected {
    uint64_t Tick;
    uint8_t Status, Data1, Data2;
};

void ExpectEvents(const MidiSong& song, const std::vector<Expected>& want) {
    // A fatal check, since the loop indexes both lists by the size of `want`.
    ASSERT_EQ(song.Events.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(MidiEventTick(song, i), want[i].Tick) << "event " << i;
        EXPECT_EQ(song.Events[i].Status, want[i].Status) << "event " << i;
        EXPECT_EQ(song.Events[i].Data1, want[i].Data1) << "event " << i;
        EXPECT_EQ(song.Events[i].Data2, want[i].Data2) << "event " << i;
    }
}

// Returning a value rules out the fatal ASSERT macros, so after a refused file the test goes on
// with whatever the parser left in the song.
MidiSong ParseOk(const Bytes& data) {
    MidiSong song;
    std::string reason;
    EXPECT_TRUE(ParseMidiFile(data, song, reason)) << reason;
    return song;
}

} // namespace

TEST(MidiReader, FormatZeroWithRunningStatusSysexAndMeta) {
    TrackBuilder t;
    // The status 0x90 is given once and has to last for the two later notes, even across the 0xF7
    // event between them. The last of these has velocity 0, which must stay a 0x90 event and not
    // turn into a 0x80 one.
    t.Ev(0, {0xFF, 0x03, 0x04, 'T', 'u', 'n', 'e'}) // track name
        .Ev(0, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7})
        .Ev(0, {0xC0, 0x13}) // program change: one data byte
        .Ev(10, {0x90, 60, 100})
        .Ev(5, {62, 90})                 // running status
        .Ev(0, {0xF7, 0x02, 0x01, 0x02}) // escaped sysex
        .Ev(5, {60, 0})
        .Ev(1, {0xE0, 0x00, 0x40})
        .End(20);
    MidiSong song = ParseOk(Smf(0, 96, {t}));
    EXPECT_EQ(song.Division, 96);
    ExpectEvents(song, {{0, 0xC0, 0x13, 0},
                        {10, 0x90, 60, 100},
                        {15, 0x90, 62, 90},
                        {20, 0x90, 60, 0},
                        {21, 0xE0, 0x00, 0x40}});
    // The last event is at tick 21 and End of Track comes 20 ticks later, so trailing silence
    // counts towards the length.
    EXPECT_EQ(song.EndTick, 41u);
    // No tempo given: 120 beats per minute.
    EXPECT_DOUBLE_EQ(MidiTickToSeconds(song, 96), 0.5);
}

TEST(MidiReader, FormatOneMergesTracksAndSharesTheTempoMap) {
    TrackBuilder conductor;
    // A quarter note lasts 1 s from tick 0 and 0.25 s from tick 96. The note track `b` adds a
    // third tempo, 0.5 s, at tick 48 + 144 = 192.
    conductor.Tempo(0, 1000000).Tempo(96, 250000).End(0);
    TrackBuilder a, b;
    a.Ev(48, {0x91, 64, 80}).Ev(96, {0x81, 64, 0}).End(0);
    // A tempo change inside a note track applies to every track from its tick.
    b.Ev(48, {0x92, 67, 70}).Tempo(144, 500000).Ev(10, {0x82, 67, 0}).End(100);
    // The longest track is not the last one: the song ends with the latest
    // End of Track of all tracks.
    MidiSong song = ParseOk(Smf(1, 96, {conductor, b, a}));
    // Both tracks have a note at tick 48. Such a tie keeps the order of the tracks in the file,
    // where `b` was put before `a`.
    ExpectEvents(song,
                 {{48, 0x92, 67, 70}, {48, 0x91, 64, 80}, {144, 0x81, 64, 0}, {202, 0x82, 67, 0}});
    // Track `b` ends at 202 + 100, while `a`, the last in the file, ends at 144.
    EXPECT_EQ(song.EndTick, 302u);
    EXPECT_DOUBLE_EQ(MidiTickToSeconds(song, 48), 0.5);
    EXPECT_DOUBLE_EQ(MidiTickToSeconds(song, 96), 1.0);
    // One second up to tick 96, then 96 ticks at 0.25 s a quarter. The next check adds 96 ticks at
    // 0.5 s, giving 1.75.
    EXPECT_DOUBLE_EQ(MidiTickToSeconds(song, 192), 1.25);
    EXPECT_DOUBLE_EQ(MidiTickToSeconds(song, 288), 1.75);
}

// Ticks past 32 bits, where the events of a run share the tick's upper half,
// stay exact and in order across tracks: just below 2^32, above it, a tie
// between two tracks there, and 2^33.
TEST(MidiReader, TicksPastThirtyTwoBitsStayExact) {
    // The largest number that fits in four variable-length bytes, 2^28 - 1. Longer waits have to
    // be built from several events.
    constexpr uint32_t MaxDelta = 0x0FFFFFFF;
    auto wait = [](TrackBuilder& t, int deltas) {
        for (int i = 0; i < deltas; ++i)
            t.Ev(MaxDelta, {0xFF, 0x01, 0x00}); // an empty text event
    };
    TrackBuilder a, b;
    a.Ev(0, {0x90, 60, 100});
    // Text events leave nothing in the song, but their delta times must still add up: 17 of them
    // bring `a` to 2^32 + 268435439.
    wait(a, 17);
    a.Ev(0, {0x80, 60, 0}).Ev(MaxDelta, {0x90, 62, 1}).End(0);
    // Sixteen waits end at 2^32 - 16, so a delta of 15 puts the next note on the last tick that
    // fits in 32 bits. The one after it adds 268435440 and lands on the same tick as the note-off
    // in `a`.
    wait(b, 16);
    b.Ev(15, {0x91, 64, 100}).Ev(268435440, {0x91, 65, 100});
    // Fifteen more waits reach 2^33 - 32, and the delta of 32 then lands exactly on 2^33.
    wait(b, 15);
    b.Ev(32, {0x91, 66, 100}).End(7);
    MidiSong song = ParseOk(Smf(1, 96, {a, b}));
    const uint64_t past = 17ull * MaxDelta; // 2^32 + 268435439
    ExpectEvents(song, {{0, 0x90, 60, 100},
                        {0xFFFFFFFFull, 0x91, 64, 100},
                        {past, 0x80, 60, 0},
                        {past, 0x91, 65, 100},
                        {past + MaxDelta, 0x90, 62, 1},
                        {1ull << 33, 0x91, 66, 100}});
    EXPECT_EQ(song.EndTick, (1ull << 33) + 7);
}

TEST(MidiReader, UnknownChunksAreSkipped) {
    TrackBuilder t;
    t.Ev(0, {0x90, 60, 1}).End(1);
    Bytes file = Smf(0, 480, {});
    // The low byte of the track count, which is 0 because the builder was given no tracks.
    file[11] = 1; // one track, after an unknown chunk
    // An odd length, with no padding byte after it: the reader has to move on by exactly the
    // stated seven bytes to find the track.
    Bytes junk = Chunk("XFIH", Bytes(7, 0xAB));
    Bytes track = Chunk("MTrk", t.Body);
    file.insert(file.end(), junk.begin(), junk.end());
    file.insert(file.end(), track.begin(), track.end());
    MidiSong song = ParseOk(file);
    EXPECT_EQ(song.Events.size(), 1u);
    EXPECT_EQ(song.EndTick, 1u);
}

TEST(MidiReader, RefusesMalformedFiles) {
    TrackBuilder good;
    good.Ev(0, {0x90, 60, 100}).End(10);
    Bytes valid = Smf(0, 96, {good});

    // The body is taken as raw bytes, but its chunk length is still computed correctly, so a
    // refusal comes from the events and not from the chunk around them.
    auto withTrack = [](std::initializer_list<uint8_t> body) {
        TrackBuilder t;
        t.Body = body;
        return Smf(0, 96, {t});
    };
    // Cuts off the End of Track event's last three bytes, while the chunk length still promises
    // all eight bytes of the body.
    Bytes truncated(valid.begin(), valid.end() - 3);
    Bytes hugeChunk = valid;
    // A length of 0xFFFFFFFF: added to the body's offset of 22 in 32 bits it would wrap round to
    // 21 and seem to fit.
    hugeChunk[18] = hugeChunk[19] = hugeChunk[20] = hugeChunk[21] = 0xFF;
    Bytes hugeHeader = valid;
    hugeHeader[4] = 0x7F;
    Bytes smpte = valid;
    // A set top bit in the division means SMPTE frames instead of ticks per quarter note, and the
    // tempo map cannot time those.
    smpte[12] = 0xE7;
    Bytes zeroDivision = valid;
    zeroDivision[12] = zeroDivision[13] = 0;
    Bytes format2 = valid;
    format2[9] = 2;
    Bytes missingTrack = valid;
    missingTrack[11] = 2;
    Bytes twoTracksFormat0 = Smf(0, 96, {good, good});
    // Eight bytes in a row announce a further one, twice as many as the longest valid number has
    // in all.
    Bytes endlessVarLen = withTrack({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00});

    struct Case {
        const char* Name;
        Bytes Data;
    } cases[] = {
        {"empty", {}},
        {"not a MIDI file", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96}},
        {"header only", Bytes(valid.begin(), valid.begin() + 14)},
        {"truncated track", truncated},
        {"huge chunk length", hugeChunk},
        {"huge header length", hugeHeader},
        {"SMPTE division", smpte},
        {"zero division", zeroDivision},
        {"format 2", format2},
        {"fewer tracks than declared", missingTrack},
        {"format 0 with two tracks", twoTracksFormat0},
        {"endless variable-length number", endlessVarLen},
        {"delta runs past the track", withTrack({0x00, 0x90, 60, 1, 0x81})},
        {"data byte without status", withTrack({0x00, 60, 100, 0x00, 0xFF, 0x2F, 0x00})},
        {"status where data belongs", withTrack({0x00, 0x90, 0x80, 1, 0x00, 0xFF, 0x2F, 0x00})},
        {"event cut by the track end", withTrack({0x00, 0x90, 60})},
        {"no End of Track", withTrack({0x00, 0x90, 60, 100})},
        {"meta length past the track",
         withTrack({0x00, 0xFF, 0x01, 0x7F, 'a', 0x00, 0xFF, 0x2F, 0x00})},
        {"sysex length past the track", withTrack({0x00, 0xF0, 0x8F, 0xFF, 0xFF, 0x7F, 0x01})},
        {"zero tempo", withTrack({0x00, 0xFF, 0x51, 0x03, 0, 0, 0, 0x00, 0xFF, 0x2F, 0x00})},
        {"system message in a track", withTrack({0x00, 0xF2, 0x00, 0x00, 0x00, 0xFF, 0x2F, 0x00})},
    };
    for (const Case& c : cases) {
        // Fresh for every case, so a reason left by an earlier file cannot satisfy the check
        // below.
        MidiSong song;
        std::string reason;
        EXPECT_FALSE(ParseMidiFile(c.Data, song, reason)) << c.Name;
        EXPECT_FALSE(reason.empty()) << c.Name;
    }
}

class LoaderTest : public ::testing::Test {
  protected:
    // A fatal failure here skips the test body, but TearDown still runs and removes the folder.
    void SetUp() override {
        Dir =
            std::filesystem::temp_directory_path() /
            ("vorlane_loader_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(Dir);
        ASSERT_EQ(CreateDirectMusicLoader(Loader), D3D_OK);
        // The trailing slash belongs to the search directory, as the path expected from PathOf
        // below shows.
        ASSERT_EQ(Loader->SetSearchDirectory(Dir.string() + "/"), D3D_OK);
    }
    void TearDown() override { std::filesystem::remove_all(Dir); }
    std::filesystem::path Dir;
    DirectMusicLoader8Ref Loader;
};

TEST_F(LoaderTest, LoadsByNameFromTheSearchDirectory) {
    TrackBuilder t;
    t.Ev(0, {0x90, 60, 100}).End(96);
    WriteFile((Dir / "tune.mid").string(), Smf(0, 96, {t}));
    DirectMusicSegment8Ref segment;
    ASSERT_EQ(Loader->LoadSegment("tune.mid", segment), D3D_OK);
    ASSERT_TRUE(segment);
    // 96 ticks at 96 a quarter, with no tempo in the file: one beat of 0.5 s.
    EXPECT_DOUBLE_EQ(segment->LengthSeconds(), 0.5);
    EXPECT_EQ(Loader->PathOf("tune.mid"), Dir.string() + "/tune.mid");
}

TEST_F(LoaderTest, ReportsFilesItCannotUse) {
    WriteFile((Dir / "empty.mid").string(), {});
    WriteFile((Dir / "junk.mid").string(), Bytes(100, 0x42));
    // A file above the size cap is refused without being read whole.
    Bytes big = Smf(0, 96, {});
    // The bytes start with a valid MIDI header, followed by zeros up to ten bytes over the cap.
    big.resize(MaxMidiFileBytes + 10, 0);
    WriteFile((Dir / "big.mid").string(), big);
    std::filesystem::create_directories(Dir / "sub");

    // The error tells how far a load got: a bad path for names that are empty, absolute or climb
    // out of the search directory, a failed open for a missing file or a folder, an invalid file
    // for contents that were refused. No "../tune.mid" is created here, yet a bad path is wanted
    // and not a failed open, so the name has to be judged first.
    struct Case {
        const char* Name;
        HRESULT Want;
    } cases[] = {
        {"missing.mid", DMUS_E_LOADER_FAILEDOPEN},
        {"sub", DMUS_E_LOADER_FAILEDOPEN},
        {"empty.mid", DMUS_E_INVALIDFILE},
        {"junk.mid", DMUS_E_INVALIDFILE},
        {"big.mid", DMUS_E_INVALIDFILE},
        {"../tune.mid", DMUS_E_LOADER_BADPATH},
        {"sub/../../x.mid", DMUS_E_LOADER_BADPATH},
        {"/etc/hostname", DMUS_E_LOADER_BADPATH},
        {"", DMUS_E_LOADER_BADPATH},
    };
    for (const Case& c : cases) {
        DirectMusicSegment8Ref segment;
        EXPECT_EQ(Loader->LoadSegment(c.Name, segment), c.Want) << c.Name;
        // A failed load must leave the caller's reference empty, whichever of the three errors it
        // returns.
        EXPECT_FALSE(segment) << c.Name;
        EXPECT_FALSE(Loader->LastError().empty()) << c.Name;
    }
}
