// Replaying: a tape read whole and checked before the game starts, then given
// to the game's input points pass by pass.
#pragma once

#include "pfTapeFormat.h"

#include <array>
#include <cstdint>
#include <string>

// Reads and checks the whole tape; false, with why, for a tape that cannot
// be replayed. Nothing larger than the file is allocated.
bool LoadTape(const std::string& path, const std::string& gameVersion, std::string& why);
bool Replaying();
void StopReplaying();
// Whether the tape ends with its end record (else its recording was cut
// short), and its length in seconds.
bool ReplayedTapeFinished();
double ReplayedTapeSeconds();

// The current pass's tick readings and clock readings, in the order the
// recording took them. Past the tape's values the tick holds its last one; a
// clock reading the tape lacks marks the replay as out of step.
int32_t ReplayTick();
int64_t ReplayClockReading();
bool ReplayReadingsRanOut();

// The current pass's key changes and events.
const TapePass& ReplayedPass();
// Whether the current pass ends its record, with the record's digest and
// time into the tape.
bool ReplayedPassEndsRecord(uint64_t& digest, uint32_t& timeMs);
// The time into the tape at the end of the current record.
uint32_t ReplayedRecordTimeMs();
// Moves on to the next pass; false at the tape's end.
bool NextReplayedPass();
// Each key's state (TapeKeyHeld, TapeKeyToggled) as of the end of the last
// pass moved on from.
const std::array<uint8_t, 256>& ReplayedKeyStates();
