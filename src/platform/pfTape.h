// A run on tape: recording the game's inputs (--record), replaying them in
// the window at their own speed (--replay) or flat out (--timedemo).
#pragma once

#include <cstdint>
#include <string>

enum class TapeMode { Off, Record, Replay, Timedemo };

// Starts the tape before the window opens. A tape that cannot be written or
// replayed ends the program with one line naming the file and why, status 1.
void StartTape(TapeMode mode, const std::string& path, const std::string& gameVersion);
TapeMode CurrentTapeMode();

// The game's digest of its world (pools, phase, scores), taken at the end of
// each second of tape: a replay whose world differs stops there.
void SetWorldDigest(uint64_t (*digest)());

// Writes what a recording holds so far and closes it: at the close, and on
// the way out after an error, so the fault can be replayed.
void FinishTape();

// A timedemo's figures: the passes replayed, the seconds they took and the
// processor's seconds spent on them.
struct TimedemoFigures {
    uint64_t Passes;
    double Seconds;
    double CpuSeconds;
};
TimedemoFigures TimedemoResult();
