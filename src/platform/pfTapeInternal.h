// Inside the platform layer only: where the tape meets the window's events,
// once a pass.
#pragma once

#include "pfTape.h"
#include "pfTapeFormat.h"

#include <cstdint>

// Recording: an event of this pass (a typed character, the close, a
// picture, a pause) goes on the tape.
void TapeEvent(uint16_t code);
// Recording: the pass ends with its events taken; the key states as
// keyState reports them go on the tape.
void RecordPassEnd(int16_t (*keyState)(int32_t virtualKey));

// Replaying: the keys and events the current pass took, for the window to
// apply as its own.
const TapePass& ReplayedPassInputs();
// Replaying: the pass has applied them. Checks the world against the tape
// where a record ends (a replay out of step ends the program with one line,
// status 1) and moves on; false once the tape has ended.
bool ReplayPassEnd();
// Replaying in the window: nanoseconds until the next pass is due (0 for a
// timedemo, which never waits).
int64_t ReplayWaitNs();
