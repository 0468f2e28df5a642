// Recording: the inputs of this run written to a tape as the game goes, a
// record about every second, so a crash or a kill loses at most the last one.
#pragma once

#include <cstdint>
#include <string>

// Opens the tape and writes its header; false, with why, when the file
// cannot be written.
bool StartRecording(const std::string& path, const std::string& gameVersion, std::string& why);
bool Recording();

// What the current pass takes from outside, in the order the game takes it.
void RecordTick(int32_t tick);
void RecordClockReading(int64_t reading);
// A key's state (TapeKeyHeld, TapeKeyToggled) at the pass's end: only a
// change goes on the tape.
void RecordKeyState(uint8_t key, uint8_t state);
void RecordEvent(uint16_t code);

// Ends the pass. Once timeMs (the time into the tape) is a second past the
// last record's, or the record is full, the passes so far are written with
// the world's digest (0 without one).
void EndRecordedPass(uint32_t timeMs, uint64_t (*digest)());
// Writes the passes left (their record's time that of the last) and the end
// record, and closes the tape.
void FinishRecording(uint64_t (*digest)());
