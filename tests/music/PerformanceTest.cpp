// Segment timing, repeats, replacement and stop, on offline renders.
#include "MidiBuilder.h"
#include "pfDirectMusic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t Rate = 44100;
// The synthesizer starts voices on its 64-frame blocks; events go to the
// nearest block, so an onset may sit half a block from its exact frame.
constexpr double OnsetTolerance = 32 + 4;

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

class PerformanceTest : public ::testing::Test {
  protected:
    void SetUp() override { Fresh(); }
    void Fresh() {
        ASSERT_EQ(CreateDirectMusicPerformance(Perf), D3D_OK);
        ASSERT_EQ(Perf->InitAudioOffline(Rate), D3D_OK);
        ASSERT_EQ(Perf->SetMasterVolume(1200), D3D_OK);
    }
    std::vector<float> Render(double seconds) {
        std::vector<float> out(2 * static_cast<size_t>(seconds * Rate));
        EXPECT_EQ(Perf->RenderOffline(out.data(), out.size() / 2), D3D_OK);
        return out;
    }
    void Play(const DirectMusicSegment8Ref& s, uint32_t repeats = 0) {
        ASSERT_EQ(s->SetLoopPoints(0, 0), D3D_OK);
        ASSERT_EQ(s->SetRepeats(repeats), D3D_OK);
        ASSERT_EQ(Perf->PlaySegmentEx(s, DMUS_SEGF_DEFAULT, 0), D3D_OK);
    }
    DirectMusicPerformance8Ref Perf;
};

// The first frame whose level rises above a small floor.
int64_t Onset(const std::vector<float>& s, size_t fromFrame = 0, float floor = 1e-4f) {
    for (size_t i = fromFrame; i < s.size() / 2; ++i)
        if (std::fabs(s[2 * i]) > floor || std::fabs(s[2 * i + 1]) > floor)
            return static_cast<int64_t>(i);
    return -1;
}

float Peak(const std::vector<float>& s, double from, double to) {
    size_t a = 2 * static_cast<size_t>(from * Rate), b = 2 * static_cast<size_t>(to * Rate);
    float p = 0;
    for (size_t i = a; i < std::min(b, s.size()); ++i)
        p = std::max(p, std::fabs(s[i]));
    return p;
}

double Rms(const std::vector<float>& s, double from, double to) {
    size_t a = 2 * static_cast<size_t>(from * Rate), b = 2 * static_cast<size_t>(to * Rate);
    double sum = 0;
    for (size_t i = a; i < b; ++i)
        sum += double{s[i]} * s[i];
    return std::sqrt(sum / static_cast<double>(b - a));
}

} // namespace

TEST_F(PerformanceTest, NotesStartWhereTheTempoMapPutsThem) {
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
    Play(SegmentOf(Smf(0, 96, {NoteTrack(0, 48, 0)})));
    int64_t attack = Onset(Render(0.2));
    ASSERT_GE(attack, 0);
    for (const Case& c : cases) {
        Fresh();
        Play(SegmentOf(c.File));
        std::vector<float> out = Render(c.Seconds + 0.2);
        EXPECT_NEAR(static_cast<double>(Onset(out) - attack), c.Seconds * Rate, OnsetTolerance)
            << c.Name;
    }
}

TEST_F(PerformanceTest, RepeatsPlayTheSegmentAgainThenFallSilent) {
    // 0.5 s segment (its End of Track), a 0.1 s note at its start, played 1 + 3 times.
    DirectMusicSegment8Ref s = SegmentOf(Smf(0, 96, {NoteTrack(0, 19, 77)}));
    EXPECT_DOUBLE_EQ(s->LengthSeconds(), 0.5);
    Play(s, 3);
    std::vector<float> out = Render(6.0);
    EXPECT_GT(Rms(out, 0.005, 0.03), 1e-3);
    for (int play = 1; play < 4; ++play) {
        double t = 0.5 * play;
        // Each play begins with a fresh attack, far louder than the tail before it.
        EXPECT_GT(Rms(out, t + 0.005, t + 0.03), 3 * Rms(out, t - 0.03, t - 0.005) + 1e-4)
            << "play " << play;
    }
    EXPECT_LT(Rms(out, 2.005, 2.03), Rms(out, 1.97, 1.995)) << "no fifth play";
    EXPECT_LT(Peak(out, 4.5, 6.0), 1e-4f);
    EXPECT_FALSE(Perf->IsPlaying());
}

TEST_F(PerformanceTest, LoopPointsRepeatOnlyTheirPart) {
    // Notes at 0 and 0.25 s; the loop covers the second half of the 0.5 s segment.
    TrackBuilder t;
    t.Ev(0, {0xC0, 0})
        .Ev(0, {0x90, 60, 110})
        .Ev(19, {0x80, 60, 0})
        .Ev(29, {0x90, 64, 110})
        .Ev(19, {0x80, 64, 0})
        .End(29);
    DirectMusicSegment8Ref s = SegmentOf(Smf(0, 96, {t}));
    EXPECT_EQ(s->SetLoopPoints(48, 0), DMUS_E_OUT_OF_RANGE);
    EXPECT_EQ(s->SetLoopPoints(48, 97), DMUS_E_OUT_OF_RANGE);
    EXPECT_EQ(s->SetLoopPoints(-1, 96), DMUS_E_OUT_OF_RANGE);
    ASSERT_EQ(s->SetLoopPoints(48, 96), D3D_OK);
    ASSERT_EQ(s->SetRepeats(2), D3D_OK);
    ASSERT_EQ(Perf->PlaySegmentEx(s, DMUS_SEGF_DEFAULT, 0), D3D_OK);
    std::vector<float> out = Render(4.0);
    for (double t0 : {0.25, 0.5, 0.75})
        EXPECT_GT(Rms(out, t0 + 0.005, t0 + 0.03), 3 * Rms(out, t0 - 0.03, t0 - 0.005) + 1e-4)
            << "onset at " << t0;
    EXPECT_LT(Rms(out, 1.005, 1.03), Rms(out, 0.97, 0.995)) << "no further play";
    EXPECT_LT(Peak(out, 3.0, 4.0), 1e-4f);
}

TEST_F(PerformanceTest, HeldNotesAreReleasedAtTheSegmentEnd) {
    // An organ note that the file never turns off, in a segment of 0.5 s.
    TrackBuilder t;
    t.Ev(0, {0xC0, 19}).Ev(0, {0x90, 60, 110}).Ev(0, {0xB0, 64, 127}).End(96);
    Play(SegmentOf(Smf(0, 96, {t})), 1);
    std::vector<float> out = Render(5.0);
    EXPECT_GT(Rms(out, 0.9, 1.0), 1e-3);
    EXPECT_LT(Peak(out, 3.5, 5.0), 1e-4f);
}

TEST_F(PerformanceTest, ANewSegmentReplacesThePlayingOne) {
    TrackBuilder held;
    held.Ev(0, {0xC0, 19}).Ev(0, {0x90, 60, 110}).End(960);
    TrackBuilder late; // silent for its first second
    late.Ev(0, {0xC0, 0}).Ev(192, {0x90, 72, 110}).Ev(48, {0x80, 72, 0}).End(96);
    DirectMusicSegment8Ref first = SegmentOf(Smf(0, 96, {held}));
    Play(first, 100);
    std::vector<float> before = Render(1.0);
    EXPECT_GT(Rms(before, 0.5, 1.0), 1e-3);
    Play(SegmentOf(Smf(0, 96, {late})));
    std::vector<float> after = Render(1.5);
    EXPECT_LT(Peak(after, 0.3, 0.99), 1e-3f) << "the old note goes on";
    // The new segment starts from its beginning: its note one second later (the
    // old reverb tail is still fading, so the floor is higher here).
    EXPECT_NEAR(static_cast<double>(Onset(after, static_cast<size_t>(0.3 * Rate), 3e-3f)),
                1.0 * Rate, 200);
    // Stopping the replaced segment does not touch the new one.
    EXPECT_EQ(Perf->StopEx(first, 0, 0), D3D_OK);
    EXPECT_TRUE(Perf->IsPlaying());
}

TEST_F(PerformanceTest, StopSilencesAtOnce) {
    TrackBuilder held;
    held.Ev(0, {0xC0, 19}).Ev(0, {0x90, 60, 110}).End(960);
    DirectMusicSegment8Ref s = SegmentOf(Smf(0, 96, {held}));
    Play(s, 100);
    std::vector<float> before = Render(0.5);
    EXPECT_GT(Rms(before, 0.3, 0.5), 1e-3);
    ASSERT_EQ(Perf->StopEx(s, 0, DMUS_SEGF_DEFAULT), D3D_OK);
    EXPECT_FALSE(Perf->IsPlaying());
    std::vector<float> after = Render(1.0);
    EXPECT_LT(Peak(after, 0.3, 1.0), 1e-3f);
    // Played again, it starts from its beginning.
    Play(s, 0);
    EXPECT_NEAR(static_cast<double>(Onset(Render(0.2))), 0, OnsetTolerance + 64);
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
