// The synthesizer read ahead: taken once, by the InitAudio that wants the
// same rate and SoundFont, whether or not its thread has ended by then.
#include "Sound.h"
#include "pfMusicReadAhead.h"

#include <gtest/gtest.h>

namespace {

class ReadAheadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::vector<std::string> fonts = InstalledSoundFonts();
        ASSERT_FALSE(fonts.empty()) << NoSoundFontMessage;
        Font = fonts.front();
    }
    // Runs even when an ASSERT ends the test early, so a synthesizer already taken into Made is
    // still released.
    void TearDown() override { FreeSynth(Made); }
    std::string Font;
    MadeSynth Made;
};

TEST_F(ReadAheadTest, TakenOnceForItsRateAndSoundFont) {
    // The first pass takes right after starting, when the thread may still be reading; the second
    // waits for it to end, so both orders must give the same result.
    for (bool finishedFirst : {false, true}) {
        SCOPED_TRACE(finishedFirst ? "its thread finished first" : "taken as it reads");
        StartReadAhead(44100, Font);
        if (finishedFirst)
            FinishReadAhead();
        ASSERT_TRUE(TakeReadAhead(44100, Font, Made));
        EXPECT_NE(Made.Settings, nullptr);
        EXPECT_NE(Made.Synth, nullptr);
        EXPECT_NE(Made.SoundFont, FLUID_FAILED);
        // Made is used again by the second take and the next pass, so what it holds is released
        // first.
        FreeSynth(Made);
        EXPECT_FALSE(TakeReadAhead(44100, Font, Made)) << "taken twice";
        EXPECT_EQ(Made.Synth, nullptr);
    }
}

TEST_F(ReadAheadTest, OneForAnotherRateOrSoundFontIsDropped) {
    StartReadAhead(44100, Font);
    // Asking for 48000 against 44100 must also discard the synthesizer, so the matching request
    // after it fails too.
    EXPECT_FALSE(TakeReadAhead(48000, Font, Made));
    EXPECT_FALSE(TakeReadAhead(44100, Font, Made)) << "kept after it was passed over";
    // Started afresh because the mismatch used up the first; now the rate agrees and only the path
    // differs.
    StartReadAhead(44100, Font);
    EXPECT_FALSE(TakeReadAhead(44100, Font + ".other", Made));
    EXPECT_FALSE(TakeReadAhead(44100, Font, Made));
    EXPECT_EQ(Made.Synth, nullptr);
}

} // namespace
