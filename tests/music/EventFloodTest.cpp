// However dense a file is, the synthesizer takes its events at a bounded
// rate: a flood is spread out over the following blocks, nothing is dropped,
// and the dense moments of a real tune are not delayed.
#include "MidiBuilder.h"
#include "pfDirectMusic.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr int32_t Rate = 44100;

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

// The first frame, in seconds, whose level rises above a small floor; -1 for none.
double OnsetSeconds(const Bytes& file) {
    MidiSong song;
    std::string reason;
    EXPECT_TRUE(ParseMidiFile(file, song, reason)) << reason;
    DirectMusicPerformance8Ref perf;
    EXPECT_EQ(CreateDirectMusicPerformance(perf), D3D_OK);
    EXPECT_EQ(perf->InitAudioOffline(Rate), D3D_OK);
    auto segment = std::make_shared<DirectMusicSegment8>(std::move(song));
    EXPECT_EQ(perf->PlaySegmentEx(segment, DMUS_SEGF_DEFAULT, 0), D3D_OK);
    // In callback-sized pieces, as the audio device asks for them.
    std::vector<float> out(2 * 1024);
    for (size_t frame = 0; frame < static_cast<size_t>(Rate); frame += 1024) {
        EXPECT_EQ(perf->RenderOffline(out.data(), 1024), D3D_OK);
        for (size_t i = 0; i < 1024; ++i)
            if (std::fabs(out[2 * i]) > 1e-4f || std::fabs(out[2 * i + 1]) > 1e-4f)
                return static_cast<double>(frame + i) / Rate;
    }
    return -1;
}

TEST(EventFloodTest, AFloodIsSpreadOutWhileADenseMomentIsNot) {
    // A hundred events at once, as a tune's first beat may hold: on time.
    double dense = OnsetSeconds(NoteAfter(100));
    EXPECT_GE(dense, 0.0);
    EXPECT_LT(dense, 0.005);
    // Ten thousand at once: the note comes after them, later but not lost.
    double flood = OnsetSeconds(NoteAfter(10000));
    EXPECT_GT(flood, 0.1);
    EXPECT_LT(flood, 0.9);
}

} // namespace
