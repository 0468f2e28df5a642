// The golden tapes (tools/make_tapes): runs of about two minutes, each with
// a game of a minute, movement, fire, games over and restarts, replayed
// through the real loop and frame without a window. Every second's world digest and the final
// score must come out as recorded: a change to any slice, speed, spawn or
// hit test of the game sends the replay out of step.
#include "GameTestSupport.h"

#include "modDigest.h"
#include "pfTape.h"
#include "pfTapeTesting.h"

#include <ostream>
#include <string>

using namespace gt;

namespace {

struct GoldenTape {
    const char* Name;
    uint64_t Passes;
    int32_t FinalScore;
};

void PrintTo(const GoldenTape& tape, std::ostream* out) {
    *out << tape.Name;
}

class GoldenTapes : public GraphicsWorldTest, public ::testing::WithParamInterface<GoldenTape> {
  protected:
    void TearDown() override {
        StartTape(TapeMode::Off, "", VORLANE_VERSION);
        SetTestTapeKeepsGoing(false);
        GraphicsWorldTest::TearDown();
    }
};

TEST_P(GoldenTapes, ReplayInStepToTheirFinalScore) {
    if (IsSkipped())
        return;
    const std::string path =
        std::string(VORLANE_SOURCE_DIR) + "/tests/game/tapes/golden-" + GetParam().Name + ".vtape";
    SetWorldDigest(WorldDigest);
    SetTestTapeKeepsGoing(true);
    StartTape(TapeMode::Timedemo, path, VORLANE_VERSION);
    Running = VbTrue;
    LoopState loop{};
    while (Running)
        GameLoopPass(loop);
    EXPECT_EQ(TestTapeOutOfStepMs(), std::nullopt) << "the replay went out of step";
    EXPECT_EQ(TimedemoResult().Passes, GetParam().Passes);
    EXPECT_EQ(TitleScreen != VbFalse ? FinalScore : Score, GetParam().FinalScore);
}

INSTANTIATE_TEST_SUITE_P(Tapes, GoldenTapes,
                         ::testing::Values(GoldenTape{"steady", 7870, 84},
                                           GoldenTape{"flat", 34274, 40}),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
