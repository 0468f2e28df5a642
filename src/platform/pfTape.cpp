// A run on tape: the mode, the time into the tape, the world's digest,
// the pacing of a replay and a timedemo's figures.
#include "pfSystemInternal.h"
#include "pfTapeInternal.h"
#include "pfTapeReader.h"
#include "pfTapeTesting.h"
#include "pfTapeWriter.h"
#include "pfTickInternal.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

namespace {

TapeMode Mode = TapeMode::Off;
std::string TapePath;
uint64_t (*WorldDigest)() = nullptr;
int64_t StartNs = 0;       // the clock a replay is paced by, at the tape's start
int32_t StartWallTick = 0; // and the clock that never stands still
bool KeepGoingOutOfStep = false;
std::optional<uint32_t> OutOfStepMs;

// Pacing: when the current pass is due, from the last record's time and tick.
uint32_t LastRecordMs = 0;
int32_t LastRecordTick = 0;
bool FirstPass = true;
int64_t PassDueMs = 0;

// The timedemo's clocks, from the end of the first pass.
uint64_t PassesTimed = 0;
int64_t TimedFromNs = 0, TimedToNs = 0;
int64_t CpuFromNs = 0, CpuToNs = 0;

int64_t ProcessCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Time into the tape: the tick of the clock that never stands still (a
// pause counts) since the tape started.
uint32_t TapeTimeMs() {
    int64_t ms = int64_t{WallTick()} - StartWallTick;
    return ms < 0 ? 0 : static_cast<uint32_t>(ms);
}

uint64_t Digest() {
    return WorldDigest ? WorldDigest() : 0;
}

[[noreturn]] void Refuse(const char* doing, const std::string& why) {
    std::fprintf(stderr, "vorlane: cannot %s '%s': %s\n", doing, TapePath.c_str(), why.c_str());
    std::exit(1);
}

// The replay leaves the tape: one line, and the program ends at once.
void OutOfStep(int64_t atMs) {
    if (KeepGoingOutOfStep) {
        if (!OutOfStepMs)
            OutOfStepMs = static_cast<uint32_t>(atMs);
        return;
    }
    std::fprintf(stderr, "vorlane: the replay went out of step at %.1f s\n",
                 static_cast<double>(atMs) / 1000.0);
    std::fflush(stderr);
    _exit(1);
}

// When the current pass is due: as far past the last record's time as its
// tick is past the last record's tick, but no later than its own record's
// time, which the record's last pass waits for (a pause, whose tick stands
// still, lasts as long as it did).
void SchedulePass() {
    uint64_t digest = 0;
    uint32_t recordMs = 0;
    bool ends = ReplayedPassEndsRecord(digest, recordMs);
    int32_t tick = ReplayedPassInputs().Ticks.front().Value;
    if (FirstPass)
        LastRecordTick = tick;
    FirstPass = false;
    int64_t due = LastRecordMs + (int64_t{tick} - LastRecordTick);
    if (ends || due > recordMs)
        due = recordMs;
    if (due > PassDueMs)
        PassDueMs = due;
}

} // namespace

void StartTape(TapeMode mode, const std::string& path, const std::string& gameVersion) {
    TapePath = path;
    StopReplaying();
    std::string why;
    if (mode == TapeMode::Record && !StartRecording(path, gameVersion, why))
        Refuse("record to", why);
    if ((mode == TapeMode::Replay || mode == TapeMode::Timedemo) &&
        !LoadTape(path, gameVersion, why))
        Refuse("replay", why);
    if (mode != TapeMode::Record && mode != TapeMode::Off && !ReplayedTapeFinished())
        std::fprintf(stderr, "vorlane: '%s' was cut short; it replays up to %.1f s\n", path.c_str(),
                     ReplayedTapeSeconds());
    Mode = mode;
    ReseedThroughTape(mode != TapeMode::Off);
    TickThroughTape(mode != TapeMode::Off);
    StartNs = ElapsedNs();
    StartWallTick = WallTick();
    LastRecordMs = 0;
    FirstPass = true;
    PassDueMs = 0;
    PassesTimed = 0;
    OutOfStepMs.reset();
    if (Replaying())
        SchedulePass();
}

TapeMode CurrentTapeMode() {
    return Mode;
}

void SetWorldDigest(uint64_t (*digest)()) {
    WorldDigest = digest;
}

void FinishTape() {
    if (Recording())
        FinishRecording(Digest);
}

TimedemoFigures TimedemoResult() {
    return {PassesTimed, static_cast<double>(TimedToNs - TimedFromNs) / 1e9,
            static_cast<double>(CpuToNs - CpuFromNs) / 1e9};
}

void TapeEvent(uint16_t code) {
    if (Recording())
        RecordEvent(code);
}

void RecordPassEnd(int16_t (*keyState)(int32_t virtualKey)) {
    if (!Recording())
        return;
    for (int32_t vk = 0; vk < 256; ++vk) {
        int16_t state = keyState(vk);
        RecordKeyState(
            static_cast<uint8_t>(vk),
            static_cast<uint8_t>((state < 0 ? TapeKeyHeld : 0) | (state & 1 ? TapeKeyToggled : 0)));
    }
    EndRecordedPass(TapeTimeMs(), Digest);
}

const TapePass& ReplayedPassInputs() {
    return ReplayedPass();
}

bool ReplayPassEnd() {
    if (!Replaying())
        return false;
    if (PassesTimed == 0) {
        TimedFromNs = ElapsedNs();
        CpuFromNs = ProcessCpuNs();
    } else {
        TimedToNs = ElapsedNs();
        CpuToNs = ProcessCpuNs();
    }
    ++PassesTimed;
    uint64_t digest = 0;
    uint32_t recordMs = 0;
    bool ends = ReplayedPassEndsRecord(digest, recordMs);
    if (ReplayReadingsRanOut())
        OutOfStep(PassDueMs);
    else if (ends && digest != Digest())
        OutOfStep(recordMs);
    if (ends) {
        LastRecordMs = recordMs;
        LastRecordTick = ReplayedPassInputs().Ticks.back().Value;
    }
    if (!NextReplayedPass()) {
        StopReplaying();
        return false;
    }
    SchedulePass();
    return true;
}

int64_t ReplayWaitNs() {
    if (Mode != TapeMode::Replay)
        return 0;
    int64_t ns = PassDueMs * 1000000 - (ElapsedNs() - StartNs);
    return ns > 0 ? ns : 0;
}

void SetTestTapeKeepsGoing(bool on) {
    KeepGoingOutOfStep = on;
}

std::optional<uint32_t> TestTapeOutOfStepMs() {
    return OutOfStepMs;
}
