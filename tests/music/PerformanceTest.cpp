// Segment timing, repeats, replacement and stop, and what each channel
// message does to a note, on offline renders with every installed SoundFont.
// Sound is compared with a reference render of the same SoundFont, never
// with a level one SoundFont happens to give.
#include "MidiBuilder.h"
#include "Sound.h"
#include "pfDirectMusic.h"
#include "pfDirectMusicTesting.h"
#include "pfSoundFont.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <unistd.h>

namespace {

// The synthesizer starts voices on its 64-frame blocks; events go to the
// nearest block, so an onset may sit half a block from its exact frame.
constexpr double OnsetTolerance = 32 + 4;
// A play that starts after earlier renders begins at the next block.
constexpr double RestartTolerance = OnsetTolerance + 64;
constexpr double Infinity = std::numeric_limits<double>::infinity();

DirectMusicSegment8Ref SegmentOf(const Bytes& file) {
    MidiSong song;
    std::string reason;
    EXPECT_TRUE(ParseMidiFile(file, song, reason)) << reason;
    return std::make_shared<DirectMusicSegment8>(std::move(song));
}

// One note on channel 0 at the given tick, held for `length` ticks.
TrackBuilder NoteTrack(uint32_t tick, uint32_t length, uint32_t endAfter, uint8_t program = 0) {
    TrackBuilder t;
    t.Ev(0, {0xC0, program}).Ev(tick, {0x90, 60, 110}).Ev(length, {0x80, 60, 0}).End(endAfter);
    return t;
}

// A new attack at `t` seconds: the level just after it well above the level
// just before, which may hold the reverberation of the notes before it.
bool AttackAt(const Stereo& s, double t, double firstAttack) {
    double before = Rms(s, t - 0.03, t - 0.005), after = Rms(s, t + 0.005, t + 0.03);
    return after > 2 * before && after > firstAttack / 10;
}

class PerformanceTest : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        ASSERT_FALSE(GetParam().empty()) << NoSoundFontMessage;
        DirectMusicTest().SoundFont = GetParam();
        Fresh();
    }
    void TearDown() override { DirectMusicTest() = DirectMusicTestHooks{}; }
    void Fresh() {
        ASSERT_EQ(CreateDirectMusicPerformance(Perf), D3D_OK);
        ASSERT_EQ(Perf->InitAudioOffline(Rate), D3D_OK);
        ASSERT_EQ(Perf->SetMasterVolume(1200), D3D_OK);
    }
    Stereo Render(double seconds) {
        Stereo out(2 * FrameAt(seconds));
        EXPECT_EQ(Perf->RenderOffline(out.data(), out.size() / 2), D3D_OK);
        return out;
    }
    void Play(const DirectMusicSegment8Ref& s, uint32_t repeats = 0) {
        ASSERT_EQ(s->SetLoopPoints(0, 0), D3D_OK);
        ASSERT_EQ(s->SetRepeats(repeats), D3D_OK);
        ASSERT_EQ(Perf->PlaySegmentEx(s, DMUS_SEGF_DEFAULT, 0), D3D_OK);
    }
    // The file played once from its start on a fresh performance.
    Stereo RenderFresh(const Bytes& file, double seconds) {
        Fresh();
        Play(SegmentOf(file));
        return Render(seconds);
    }
    DirectMusicPerformance8Ref Perf;
};

INSTANTIATE_TEST_SUITE_P(SoundFonts, PerformanceTest, ::testing::ValuesIn(InstalledSoundFonts()),
                         SoundFontName());

} // namespace

TEST_P(PerformanceTest, NotesStartWhereTheTempoMapPutsThem) {
    struct Case {
        const char* Name;
        Bytes File;
        double Seconds;
    };
    TrackBuilder sameTrack;
    sameTrack.Ev(0, {0xC0, 0})
        .Tempo(96, 250000)
        .Ev(96, {0x90, 60, 110})
        .Ev(48, {0x80, 60, 0})
        .End(0);
    TrackBuilder conductor;
    conductor.Tempo(0, 800000).Tempo(37, 300000).End(0);
    Case cases[] = {
        {"default tempo", Smf(0, 96, {NoteTrack(77, 48, 0)}), 77 / 96.0 * 0.5},
        // 96 ticks at 0.5 s, then 96 at 0.25 s.
        {"tempo change mid-track", Smf(0, 96, {sameTrack}), 0.75},
        // 37 ticks at 0.8 s a quarter, 63 at 0.3 s.
        {"tempo change in another track", Smf(1, 96, {conductor, NoteTrack(100, 48, 0)}),
         37 / 96.0 * 0.8 + 63 / 96.0 * 0.3},
    };
    // The instrument's own attack: how long after its start a note becomes measurable.
    Stereo reference = RenderFresh(Smf(0, 96, {NoteTrack(0, 48, 0)}), 0.2);
    float floor = Peak(reference, 0, 0.2) / 1000;
    int64_t attack = Onset(reference, 0, floor);
    ASSERT_GE(attack, 0);
    for (const Case& c : cases) {
        Stereo out = RenderFresh(c.File, c.Seconds + 0.2);
        EXPECT_NEAR(static_cast<double>(Onset(out, 0, floor) - attack), c.Seconds * Rate,
                    OnsetTolerance)
            << c.Name;
    }
}

// Each play of the segment (or of its loop) begins with a new attack; after
// the last repeat the segment falls silent and stops playing.
TEST_P(PerformanceTest, RepeatsPlayTheLoopAgainThenFallSilent) {
    // Notes at 0 and 0.25 s in a segment of 0.5 s.
    TrackBuilder twoNotes;
    twoNotes.Ev(0, {0xC0, 0})
        .Ev(0, {0x90, 60, 110})
        .Ev(19, {0x80, 60, 0})
        .Ev(29, {0x90, 64, 110})
        .Ev(19, {0x80, 64, 0})
        .End(29);
    // The longest track first: the segment lasts until its End of Track at
    // 0.5 s, not until the last track's at 0.25 s.
    TrackBuilder shortLast;
    shortLast.Ev(0, {0xC1, 0}).Ev(0, {0x91, 67, 110}).Ev(10, {0x81, 67, 0}).End(38);
    struct Case {
        const char* Name;
        Bytes File;
        double Length;
        int64_t LoopStart, LoopEnd;
        uint32_t Repeats;
        std::vector<double> Attacks, NoAttacks;
        double SilentFrom;
    } cases[] = {
        {"whole segment",
         Smf(0, 96, {NoteTrack(0, 19, 77)}),
         0.5,
         0,
         0,
         3,
         {0.5, 1.0, 1.5},
         {2.0},
         3.0},
        {"loop over the second half",
         Smf(0, 96, {twoNotes}),
         0.5,
         48,
         96,
         2,
         {0.25, 0.5, 0.75},
         {1.0},
         3.0},
        {"format 1, longest track first",
         Smf(1, 96, {NoteTrack(0, 19, 77), shortLast}),
         0.5,
         0,
         0,
         1,
         {0.5},
         {0.25, 1.0},
         3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Fresh();
        DirectMusicSegment8Ref s = SegmentOf(c.File);
        EXPECT_DOUBLE_EQ(s->LengthSeconds(), c.Length);
        ASSERT_EQ(s->SetLoopPoints(c.LoopStart, c.LoopEnd), D3D_OK);
        ASSERT_EQ(s->SetRepeats(c.Repeats), D3D_OK);
        ASSERT_EQ(Perf->PlaySegmentEx(s, DMUS_SEGF_DEFAULT, 0), D3D_OK);
        Stereo out = Render(c.SilentFrom + 1.0);
        EXPECT_FALSE(Perf->IsPlaying());
        double first = Rms(out, 0.005, 0.03);
        for (double t : c.Attacks)
            EXPECT_TRUE(AttackAt(out, t, first)) << "no attack at " << t;
        for (double t : c.NoAttacks)
            EXPECT_FALSE(AttackAt(out, t, first)) << "an attack at " << t;
        // What is left after the last play is the synthesizer's own tail of
        // its last notes: no more than a single play leaves at the same time
        // after its end.
        double loop =
            c.LoopEnd == 0 ? c.Length : static_cast<double>(c.LoopEnd - c.LoopStart) * 0.5 / 96;
        double since = c.SilentFrom - (c.Length + c.Repeats * loop);
        Fresh();
        Play(SegmentOf(c.File));
        Stereo once = Render(c.Length + since + 1.0);
        float tail = Peak(once, c.Length + since, c.Length + since + 1.0);
        EXPECT_LT(Peak(out, c.SilentFrom, c.SilentFrom + 1.0),
                  std::max(4 * tail, Peak(out, 0, 0.5) / 1000));
    }
}

// Time the output was away is skipped, not played late: after the gap the
// music is where it would be had it played on, with the loop's passes and
// the repeats counted, and silent once they ran out in the gap.
TEST_P(PerformanceTest, AGapInTheOutputLeavesTheMusicWhereItWouldBe) {
    // A note at the start of a segment of 0.5 s, played four times: attacks
    // at 0, 0.5, 1.0 and 1.5 s, silent from 2.0 s.
    const Bytes file = Smf(0, 96, {NoteTrack(0, 19, 77)});
    struct Case {
        const char* Name;
        double GapFrom, GapTo;
        std::vector<double> Attacks, NoAttacks;
        bool PlayingAfter;
        uint32_t Repeats = 3;
    } cases[] = {
        {"within one play", 0.1, 0.3, {0.5, 1.0, 1.5}, {0.7, 2.0}, false},
        {"over a repeat", 0.1, 0.7, {1.0, 1.5}, {0.8, 1.2, 2.0}, false},
        {"over several repeats", 0.1, 1.3, {1.5}, {1.7, 2.0}, false},
        {"past the last repeat", 0.1, 2.3, {}, {2.5}, false},
        // Six plays, to 3.0 s: passes beyond the next one counted, not walked.
        {"over many passes, counted", 0.1, 1.7, {2.0, 2.5}, {1.9}, false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Fresh();
        Play(SegmentOf(file), c.Repeats);
        Stereo before = Render(c.GapFrom);
        ASSERT_EQ(Perf->SkipOffline(static_cast<size_t>((c.GapTo - c.GapFrom) * Rate)), D3D_OK);
        Stereo after = Render(3.0 - c.GapTo);
        // The whole time line, silent over the gap.
        Stereo out = before;
        out.resize(static_cast<size_t>(c.GapTo * Rate) * 2, 0.0f);
        out.insert(out.end(), after.begin(), after.end());
        const double first = Rms(out, 0.005, 0.03);
        for (double t : c.Attacks)
            EXPECT_TRUE(AttackAt(out, t, first)) << "no attack at " << t;
        for (double t : c.NoAttacks)
            EXPECT_FALSE(AttackAt(out, t, first)) << "an attack at " << t;
        EXPECT_EQ(Perf->IsPlaying(), c.PlayingAfter);
    }
}

// A gap cuts the notes that were sounding and empties the effects: an organ
// note (which sounds for as long as it is held) whose end fell in the gap,
// or comes after it, is not heard after the gap, nor its reverberation. What
// the channel was set to before the gap holds after it: the next note is
// heard, bent two semitones up as the play's first events set.
TEST_P(PerformanceTest, AGapCutsTheNotesSoundingAndKeepsTheChannels) {
    struct Case {
        const char* Name;
        uint32_t NoteTicks; // of 96 a half second
    } cases[] = {{"ended in the gap", 38}, {"ending after the gap", 77}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Fresh();
        TrackBuilder t;
        t.Ev(0, {0xC0, 19}).Ev(0, {0xE0, 0x7F, 0x7F});
        t.Ev(0, {0x90, 60, 110}).Ev(c.NoteTicks, {0x80, 60, 0});
        t.Ev(96 - c.NoteTicks, {0x90, 60, 110}).Ev(58, {0x80, 60, 0}).End(38);
        Play(SegmentOf(Smf(0, 96, {t})));
        Stereo before = Render(0.1);
        ASSERT_EQ(Perf->SkipOffline(static_cast<size_t>(0.1 * Rate)), D3D_OK);
        Stereo after = Render(0.6); // from 0.2 s: the next note at 0.5 s
        double held = Rms(before, 0.05, 0.1);
        EXPECT_LT(Rms(after, 0.05, 0.25), held / 100) << "the note sounds after the gap";
        EXPECT_GT(Rms(after, 0.35, 0.45), held / 2) << "no next note";
        EXPECT_NEAR(SpectralPeak(after, 0.35, 0.55, 240, 320), 293.7, 4) << "the bend is lost";
    }
}

TEST(Performance, LoopPointsOutsideTheSegmentAreRefused) {
    DirectMusicSegment8Ref s = SegmentOf(Smf(0, 96, {NoteTrack(0, 19, 77)})); // 96 ticks
    EXPECT_EQ(s->SetLoopPoints(48, 0), DMUS_E_OUT_OF_RANGE);
    EXPECT_EQ(s->SetLoopPoints(48, 97), DMUS_E_OUT_OF_RANGE);
    EXPECT_EQ(s->SetLoopPoints(-1, 96), DMUS_E_OUT_OF_RANGE);
    EXPECT_EQ(s->SetLoopPoints(48, 48), DMUS_E_OUT_OF_RANGE);
    EXPECT_EQ(s->SetLoopPoints(48, 96), D3D_OK);
}

TEST_P(PerformanceTest, HeldNotesAreReleasedAtTheSegmentEnd) {
    // An organ note that the file never turns off, in a segment of 0.5 s played twice.
    TrackBuilder t;
    t.Ev(0, {0xC0, 19}).Ev(0, {0x90, 60, 110}).Ev(0, {0xB0, 64, 127}).End(96);
    Play(SegmentOf(Smf(0, 96, {t})), 1);
    Stereo out = Render(5.0);
    EXPECT_GT(Rms(out, 0.9, 1.0), Rms(out, 0.2, 0.4) / 2) << "the second play's note";
    EXPECT_LT(Peak(out, 3.5, 5.0), Peak(out, 0, 1.0) / 1000);
}

// A new segment ends the playing one at once and releases its notes, as
// their own note-offs would: they fade with their instrument's release, unlike
// after a stop. The new segment starts from its beginning.
TEST_P(PerformanceTest, ANewSegmentReleasesTheNotesOfTheOneItReplaces) {
    TrackBuilder late; // silent for its first second
    late.Ev(0, {0xC0, 0}).Ev(192, {0x90, 72, 110}).Ev(48, {0x80, 72, 0}).End(96);
    Bytes lateFile = Smf(0, 96, {late});
    Stereo alone = RenderFresh(lateFile, 1.5);
    float floor = Peak(alone, 0, 1.5) / 10;
    int64_t onset = Onset(alone, 0, floor);
    ASSERT_GT(onset, 0);

    // A string note held for a second, then ended by its note-off, by the
    // new segment, or by a stop.
    TrackBuilder noteOff;
    noteOff.Ev(0, {0xC0, 48}).Ev(0, {0x90, 60, 110}).Ev(192, {0x80, 60, 0}).End(768);
    TrackBuilder held;
    held.Ev(0, {0xC0, 48}).Ev(0, {0x90, 60, 110}).End(960);
    Stereo ownRelease = RenderFresh(Smf(0, 96, {noteOff}), 2.0);
    Fresh();
    DirectMusicSegment8Ref first = SegmentOf(Smf(0, 96, {held}));
    Play(first, 100);
    Stereo before = Render(1.0);
    Play(SegmentOf(lateFile));
    Stereo replaced = Render(1.5);
    Fresh();
    Play(first, 100);
    Render(1.0);
    ASSERT_EQ(Perf->StopEx(first, 0, 0), D3D_OK);
    Stereo stopped = Render(1.5);

    double released = Rms(ownRelease, 1.01, 1.15), sounding = Rms(before, 0.8, 1.0);
    EXPECT_NEAR(Db(Rms(replaced, 0.01, 0.15) / released), 0, 3) << "not released as by a note-off";
    EXPECT_LT(Db(Rms(stopped, 0.01, 0.15) / released), -10) << "a stop releases too";
    EXPECT_LT(Db(Rms(replaced, 0.7, 0.99) / sounding), -20) << "the old note goes on";
    // The new segment starts from its beginning: its note one second later.
    EXPECT_NEAR(static_cast<double>(Onset(replaced, FrameAt(0.9), floor)),
                static_cast<double>(onset), RestartTolerance);
    // Stopping the replaced segment does not touch the new one.
    Fresh();
    Play(first, 100);
    Render(0.1);
    Play(SegmentOf(lateFile));
    Render(0.1);
    EXPECT_EQ(Perf->StopEx(first, 0, 0), D3D_OK);
    EXPECT_TRUE(Perf->IsPlaying());
}

TEST_P(PerformanceTest, StopCutsTheNotesAtOnce) {
    TrackBuilder held;
    held.Ev(0, {0xC0, 19}).Ev(0, {0x90, 60, 110}).End(960);
    DirectMusicSegment8Ref s = SegmentOf(Smf(0, 96, {held}));
    Play(s, 100);
    Stereo before = Render(0.5);
    double unstopped = Rms(before, 0.3, 0.5);
    ASSERT_EQ(Perf->StopEx(s, 0, DMUS_SEGF_DEFAULT), D3D_OK);
    EXPECT_FALSE(Perf->IsPlaying());
    Stereo after = Render(1.0);
    // Cut, not released, and the reverberation and chorus with it.
    EXPECT_LT(Db(Rms(after, 0.02, 0.1) / unstopped), -40);
    EXPECT_LT(Db(Rms(after, 0.3, 1.0) / unstopped), -60);
    // Played again, it starts from its beginning.
    float floor = Peak(before, 0, 0.5) / 100;
    Play(s, 0);
    EXPECT_NEAR(static_cast<double>(Onset(Render(0.2), 0, floor)),
                static_cast<double>(Onset(before, 0, floor)), RestartTolerance);
}

// ---- What each channel message does to a note ----

namespace {

// An organ note (A4, 440 Hz) with the channel messages `events` sent just
// before it; released after 0.2 s or held through the two seconds rendered.
Bytes OrganNote(const Bytes& events, bool released) {
    TrackBuilder t;
    t.Ev(0, {0xC0, 19});
    for (size_t i = 0; i < events.size();) {
        // Program change and channel pressure have one data byte, the others two.
        size_t length = (events[i] & 0xE0) == 0xC0 ? 2 : 3;
        t.Ev(0, Bytes(events.begin() + i, events.begin() + i + length));
        i += length;
    }
    uint32_t off = released ? 38 : 480;
    t.Ev(0, {0x90, 69, 100}).Ev(off, {0x80, 69, 0}).End(480 - off);
    return Smf(0, 96, {t});
}

// Measures in dB or semitones, compared between a render with the row's
// events and one without.
double Level(const Stereo& s) {
    return Db(Rms(s, 0.3, 1.0));
}
double LevelAfterRelease(const Stereo& s) {
    return Db(Rms(s, 0.7, 1.0));
}
double Decay(const Stereo& s) {
    return Db(Rms(s, 1.5, 2.0) / Rms(s, 0.05, 0.3));
}
double LeftOverRight(const Stereo& s) {
    return Balance(s, 0.3, 1.0);
}
double Pitch(const Stereo& s) {
    return 12 * std::log2(SpectralPeak(s, 0.3, 0.8, 350, 560) / 440);
}

// A melodic preset outside bank 0 whose program bank 0 also has, or none.
std::optional<std::pair<int, int>> VariationPreset(const std::string& font) {
    std::set<std::pair<int, int>> presets = SoundFontPresets(font);
    for (auto [bank, program] : presets)
        if (bank > 0 && bank < 128 && presets.count({0, program}))
            return std::pair{bank, program};
    return std::nullopt;
}

using ChangeFn = std::function<double(const Stereo& with, const Stereo& without)>;

ChangeFn ChangeOf(double (*measure)(const Stereo&)) {
    return [measure](const Stereo& with, const Stereo& without) {
        return measure(with) - measure(without);
    };
}

struct DispatchRow {
    std::string Event;
    Bytes Events; // channel messages sent before the note
    bool Released;
    std::string Effect;
    ChangeFn Change; // from the reference to the render with Events
    double Low, High;
    Bytes Instead; // what the reference sends in place of Events
};

DispatchRow Row(std::string event, Bytes events, bool released, std::string effect, ChangeFn change,
                double low, double high, Bytes instead = {}) {
    return {std::move(event),
            std::move(events),
            released,
            std::move(effect),
            std::move(change),
            low,
            high,
            std::move(instead)};
}

// `before` note-offs of a silent key at tick 0, then one loud note held for a
// second, in a song of two seconds.
Bytes NoteAfter(uint32_t before) {
    TrackBuilder t;
    t.Ev(0, {0xC0, 0});
    for (uint32_t i = 0; i < before; ++i)
        t.Ev(0, {0x80, 20, 0});
    t.Ev(0, {0x90, 60, 120}).Ev(192, {0x80, 60, 0}).End(192);
    return Smf(0, 96, {t});
}

// However dense a file is, the synthesizer takes its events at a bounded
// rate: a flood is spread out over the following blocks and nothing is
// dropped, while the dense moments of a real tune are not delayed.
TEST_P(PerformanceTest, AnEventFloodIsSpreadOutWhileADenseMomentIsNot) {
    // A hundred events at once, as a tune's first beat may hold: on time.
    double dense = static_cast<double>(Onset(RenderFresh(NoteAfter(100), 1.0))) / Rate;
    EXPECT_GE(dense, 0.0);
    EXPECT_LT(dense, 0.005);
    // Ten thousand at once: the note comes after them, later but not lost.
    double flood = static_cast<double>(Onset(RenderFresh(NoteAfter(10000), 1.0))) / Rate;
    EXPECT_GT(flood, 0.1);
    EXPECT_LT(flood, 0.9);
}

} // namespace

TEST_P(PerformanceTest, EachChannelMessageChangesTheNoteAsItShould) {
    std::vector<DispatchRow> rows = {
        Row("program change from the organ to a piano", {0xC0, 0}, false, "the note decays (dB)",
            ChangeOf(Decay), -Infinity, -10),
        Row("CC 7 (volume) 64", {0xB0, 7, 64}, false, "the level drops by 6 to 12 dB",
            ChangeOf(Level), -12, -6),
        Row("CC 10 (pan) 0", {0xB0, 10, 0}, false, "the note moves left (dB)",
            ChangeOf(LeftOverRight), 3, Infinity),
        Row("CC 10 (pan) 127", {0xB0, 10, 127}, false, "the note moves right (dB)",
            ChangeOf(LeftOverRight), -Infinity, -3),
        // 0x3000: +1 semitone with the default range of 2; the bytes swapped
        // would give 0x0060, nearly -2.
        Row("pitch bend, LSB 0x00 then MSB 0x60", {0xE0, 0x00, 0x60}, false,
            "the pitch rises by a semitone", ChangeOf(Pitch), 0.8, 1.2),
        Row("CC 64 (sustain) 127", {0xB0, 64, 127}, true, "the released note goes on sounding (dB)",
            ChangeOf(LevelAfterRelease), 10, Infinity),
    };
    if (auto preset = VariationPreset(GetParam())) {
        uint8_t bank = static_cast<uint8_t>(preset->first);
        uint8_t program = static_cast<uint8_t>(preset->second);
        rows.push_back(Row("CC 0 (bank select) " + std::to_string(bank) + ", program change " +
                               std::to_string(program),
                           {0xB0, 0, bank, 0xC0, program}, false,
                           "the bank's own preset, unlike bank 0's (dB of difference)", Difference,
                           -10, Infinity, {0xC0, program}));
    } else {
        // No other bank in this SoundFont: the program of bank 0 stands in.
        rows.push_back(Row("CC 0 (bank select) 1, program change 0", {0xB0, 0, 1, 0xC0, 0}, false,
                           "bank 0's preset sounds (dB of difference)", Difference, -Infinity, -100,
                           {0xC0, 0}));
    }
    std::map<std::pair<Bytes, bool>, Stereo> references;
    for (const DispatchRow& row : rows) {
        auto key = std::pair{row.Instead, row.Released};
        if (!references.count(key))
            references[key] = RenderFresh(OrganNote(row.Instead, row.Released), 2.0);
        Stereo with = RenderFresh(OrganNote(row.Events, row.Released), 2.0);
        double change = row.Change(with, references[key]);
        EXPECT_GE(change, row.Low) << row.Event << ": " << row.Effect;
        EXPECT_LE(change, row.High) << row.Event << ": " << row.Effect;
    }
}

TEST(Performance, CallsBeforeInitFail) {
    DirectMusicPerformance8Ref perf;
    ASSERT_EQ(CreateDirectMusicPerformance(perf), D3D_OK);
    float buffer[2];
    EXPECT_EQ(perf->RenderOffline(buffer, 1), DMUS_E_NOT_INIT);
    EXPECT_EQ(perf->PlaySegmentEx(nullptr, 0, 0), DMUS_E_NOT_INIT);
    EXPECT_EQ(perf->StopEx(nullptr, 0, 0), DMUS_E_NOT_INIT);
}

TEST(Performance, MasterVolumeScalesTheGain) {
    DirectMusicPerformance8Ref perf;
    ASSERT_EQ(CreateDirectMusicPerformance(perf), D3D_OK);
    ASSERT_EQ(perf->SetMasterVolume(0), D3D_OK);
    float g0 = perf->Gain();
    ASSERT_EQ(perf->SetMasterVolume(-2000), D3D_OK);
    EXPECT_NEAR(perf->Gain(), g0 / 10, 1e-6);
    ASSERT_EQ(perf->SetMasterVolume(1200), D3D_OK);
    EXPECT_NEAR(perf->Gain(), g0 * std::pow(10.0, 0.6), 1e-5);
}

// ---- Instruments read before the segment plays ----

namespace {

// A preset of the bank (or, for bank -1, of a bank from 1 to 127 whose
// program bank 0 has too) with samples that neither `others` nor its own
// program in bank 0 play; `fallback` when the SoundFont has none.
std::pair<int, int> PresetWithOwnSamples(const std::string& font, int bank,
                                         std::pair<int, int> others, std::pair<int, int> fallback) {
    std::map<std::pair<int, int>, std::set<int>> presets = SoundFontPresetSamples(font);
    for (const auto& [preset, samples] : presets) {
        auto [b, p] = preset;
        bool wanted =
            bank >= 0 ? b == bank && preset != others : b > 0 && b < 128 && presets.count({0, p});
        std::set<int> known = presets[others];
        if (bank < 0)
            known.insert(presets[{0, p}].begin(), presets[{0, p}].end());
        if (wanted && std::any_of(samples.begin(), samples.end(),
                                  [&](int sample) { return !known.count(sample); }))
            return preset;
    }
    return fallback;
}

} // namespace

// The instruments a segment selects are all in memory before its first note:
// with the SoundFont gone once the segment is loaded, it sounds exactly as
// with the SoundFont there. The channels select: nothing (the default
// piano), a bank the SoundFont may lack (FluidSynth falls back to bank 0),
// two programs in turn, a drum kit on channel 10, and a bank that only the
// loop's second pass selects. Where it can, each plays samples of its own,
// over the whole keyboard, so that none is read for another one.
TEST_P(PerformanceTest, EveryInstrumentIsReadBeforeTheSegmentPlays) {
    auto [kitBank, kit] = PresetWithOwnSamples(GetParam(), 128, {128, 0}, {128, 25});
    auto [bank, program] = PresetWithOwnSamples(GetParam(), -1, {0, 0}, {1, 40});
    auto byte = [](int v) { return static_cast<uint8_t>(v); };
    TrackBuilder t;
    t.Ev(0, {0xB1, 0, 5}).Ev(0, {0xC1, 40}).Ev(0, {0xC2, 19}).Ev(0, {0xC9, byte(kit)});
    t.Ev(0, {0xC3, byte(program)});
    // Notes on the channels' keys at once, then their ends `length` ticks later.
    auto chord = [&](std::vector<std::pair<uint8_t, std::vector<int>>> notes, uint32_t length) {
        for (const auto& [ch, keys] : notes)
            for (int key : keys)
                t.Ev(0, {byte(0x90 | ch), byte(key), 100});
        for (const auto& [ch, keys] : notes)
            for (int key : keys) {
                t.Ev(length, {byte(0x80 | ch), byte(key), 0});
                length = 0;
            }
    };
    std::vector<int> drums;
    for (int key = 35; key <= 81; ++key)
        drums.push_back(key);
    chord({{0, {60}}, {1, {60}}, {2, {60}}, {3, {36, 48, 60, 72, 84}}, {9, drums}}, 48);
    t.Ev(0, {0xC2, 48});
    chord({{2, {48, 60, 72}}}, 48);
    t.Ev(0, {0xB3, 0, byte(bank)}).End(96);
    Bytes file = Smf(0, 96, {t});
    EXPECT_EQ(kitBank, 128);

    Play(SegmentOf(file), 1);
    Stereo reference = Render(2.5);

    // The performance reads the SoundFont through a link that, once the
    // segment is loaded, leads to a copy with silent samples.
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("vorlane_font_" + std::to_string(getpid()));
    fs::create_directories(dir);
    ASSERT_TRUE(WriteSilentCopy(GetParam(), (dir / "silent.sf2").string()));
    fs::create_symlink(GetParam(), dir / "font.sf2");
    DirectMusicTest().SoundFont = (dir / "font.sf2").string();
    Fresh();
    Play(SegmentOf(file), 1);
    float none[2];
    ASSERT_EQ(Perf->RenderOffline(none, 0), D3D_OK); // waits for the loader
    fs::create_symlink(dir / "silent.sf2", dir / "next.sf2");
    fs::rename(dir / "next.sf2", dir / "font.sf2");
    Stereo out = Render(2.5);
    Perf.reset();
    fs::remove_all(dir);
    EXPECT_GT(Rms(reference, 0, 2.5), 0);
    EXPECT_LT(Difference(out, reference), -60) << "an instrument was read while playing";
}

// The default piano and drum kit stay in memory even after a segment whose
// channels all selected other instruments: the next segment's channels that
// select nothing play them without reading the SoundFont.
TEST_P(PerformanceTest, TheDefaultInstrumentsStayReadForTheNextSegment) {
    TrackBuilder others;
    for (uint8_t ch = 0; ch < 16; ++ch)
        others.Ev(0, {static_cast<uint8_t>(0xC0 | ch), 25});
    others.End(96);
    TrackBuilder defaults;
    defaults.Ev(0, {0x90, 60, 100}).Ev(0, {0x99, 38, 100}).Ev(48, {0x80, 60, 0}).End(48);
    auto playBoth = [&](const std::string& font, const std::string& silent) {
        DirectMusicTest().SoundFont = font;
        Fresh();
        Play(SegmentOf(Smf(0, 96, {others})));
        Render(0.5);
        if (!silent.empty())
            std::filesystem::rename(silent, font);
        Play(SegmentOf(Smf(0, 96, {defaults})));
        return Render(1.0);
    };
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("vorlane_kit_" + std::to_string(getpid()));
    fs::create_directories(dir);
    ASSERT_TRUE(WriteSilentCopy(GetParam(), (dir / "silent.sf2").string()));
    fs::create_symlink(dir / "silent.sf2", dir / "next.sf2");
    fs::create_symlink(GetParam(), dir / "font.sf2");
    Stereo reference = playBoth(GetParam(), "");
    Stereo out = playBoth((dir / "font.sf2").string(), (dir / "next.sf2").string());
    Perf.reset();
    fs::remove_all(dir);
    EXPECT_GT(Rms(reference, 0, 1.0), 0);
    EXPECT_LT(Difference(out, reference), -60) << "a default instrument was read while playing";
}

// The SoundFont goes bad after its headers were read and before the loader
// reads the instruments: cut short, removed, or replaced by something that is
// no SoundFont. The segment and every later one, even with the SoundFont
// back, play silent, and rendering goes on.
TEST_P(PerformanceTest, ASoundFontLostBeforeItsSamplesAreReadLeavesTheMusicSilent) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("vorlane_lost_" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path font = dir / "font.sf2", next = dir / "next.sf2";
    uint64_t size = fs::file_size(GetParam());
    // A copy of the SoundFont's headers with the sample data left out (sparse),
    // cut to the given size.
    auto cutCopy = [&](uint64_t bytes) {
        ASSERT_TRUE(WriteSilentCopy(GetParam(), next.string()));
        fs::resize_file(next, bytes);
    };
    struct Case {
        const char* Name;
        std::function<void()> MakeNext; // leaves the SoundFont's replacement at `next`, if any
    } cases[] = {
        {"cut in half", [&] { cutCopy(size / 2); }},
        {"cut to its first kilobyte", [&] { cutCopy(1024); }},
        {"removed", [] {}},
        {"replaced by a folder", [&] { fs::create_directory(next); }},
        {"replaced by a file that is no SoundFont", [&] { std::ofstream(next) << "RIFF"; }},
    };
    Bytes file = Smf(0, 96, {NoteTrack(0, 96, 96)});
    Play(SegmentOf(file));
    Stereo reference = Render(1.0);
    ASSERT_GT(Rms(reference, 0, 1.0), 0);
    for (const Case& c : cases) {
        fs::create_symlink(GetParam(), font);
        DirectMusicTest().SoundFont = font.string();
        Fresh();
        fs::remove(font);
        c.MakeNext();
        if (fs::exists(next))
            fs::rename(next, font);
        Play(SegmentOf(file));
        Stereo out = Render(1.0);
        EXPECT_LT(Db(Rms(out, 0, 1.0) / Rms(reference, 0, 1.0)), -60) << c.Name;
        EXPECT_FALSE(Perf->IsPlaying()) << c.Name;
        // With the SoundFont back the music stays off: FluidSynth may have
        // left the failed instruments half-read.
        fs::remove_all(font);
        fs::create_symlink(GetParam(), font);
        Play(SegmentOf(file));
        out = Render(1.0);
        EXPECT_LT(Db(Rms(out, 0, 1.0) / Rms(reference, 0, 1.0)), -60) << c.Name;
        Perf.reset();
        fs::remove_all(font);
    }
    fs::remove_all(dir);
}

TEST(SoundFontSearch, FluidSynthsDefaultThenTheFoldersInOrder) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("vorlane_fonts_" + std::to_string(getpid()));
    fs::remove_all(dir);
    auto make = [&](const std::string& name) {
        fs::create_directories((dir / name).parent_path());
        std::ofstream(dir / name) << "x";
        return (dir / name).string();
    };
    std::string own = make("own/GM.sf2");
    make("a/zz.sf2");
    make("a/b.SF3");
    make("a/notes.txt");
    fs::create_directory(dir / "a/dir.sf2");
    make("b/mm.sf2");
    fs::create_symlink(dir / "a/zz.sf2", dir / "b/default-GM.sf2");
    make("c/only.sf3");
    fs::create_symlink(dir / "missing.sf2", dir / "c/default.sf2");
    std::string a = (dir / "a").string(), b = (dir / "b").string(), c = (dir / "c").string(),
                empty = (dir / "empty").string();
    fs::create_directory(empty);
    struct Case {
        std::string Default;
        std::vector<std::string> Folders;
        std::string Found;
    } cases[] = {
        {own, {a, b}, own},                               // FluidSynth's own default when it exists
        {(dir / "gone.sf2").string(), {a}, a + "/b.SF3"}, // else the first by name, any case
        {"", {b}, b + "/default-GM.sf2"},                 // a default name before the others
        {"", {empty, c}, c + "/only.sf3"},                // a dangling link is no SoundFont
        {"", {empty, (dir / "none").string()}, ""},
    };
    for (const Case& k : cases)
        EXPECT_EQ(FindSoundFont(k.Default, k.Folders), k.Found) << k.Default;
    fs::remove_all(dir);
    // This machine's: one that exists, since the music tests need one.
    EXPECT_TRUE(fs::is_regular_file(SystemSoundFont())) << SystemSoundFont();
}
