// Replaying: the tape in memory, checked whole on loading, and a cursor on
// its current record and pass.
#include "pfTapeReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

bool Loaded = false;
std::vector<uint8_t> Bytes;
bool Finished = false;
double Seconds = 0;
TapeBytes File;
TapeRecord Record;
TapePassCursor Cursor;
TapePass Pass;
size_t TickRun = 0;
uint32_t TickReadsLeft = 0;
size_t NextReading = 0;
bool ReadingsRanOut = false;
std::array<uint8_t, 256> KeyStates{};

// What a path names when it is no regular file.
const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "a directory, not a tape";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device, not a tape";
    if (S_ISFIFO(mode))
        return "a pipe, not a tape";
    return "not a regular file";
}

// The file's bytes, refused before reading when it is no regular file or
// larger than a tape may be. A pipe is opened without waiting for a writer.
bool ReadTapeFile(const std::string& path, std::string& why) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st = {};
    bool good = fstat(fd, &st) == 0;
    if (!good)
        why = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        why = KindOf(st.st_mode), good = false;
    else if (static_cast<uint64_t>(st.st_size) > MaxTapeBytes)
        why = "larger than the " + std::to_string(MaxTapeBytes >> 20) + " MiB a tape may be",
        good = false;
    if (good) {
        Bytes.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (good && done < Bytes.size()) {
            ssize_t n = read(fd, Bytes.data() + done, Bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                why = std::strerror(errno), good = false;
            else if (n == 0)
                Bytes.resize(done); // it shrank: the check finds what is missing
            done += static_cast<size_t>(n > 0 ? n : 0);
        }
    }
    close(fd);
    return good;
}

// The next record's first pass; false at the tape's end.
bool StartNextRecord() {
    if (File.Left() == 0 || !GetTapeRecord(File, Record) || Record.End)
        return false;
    TapeCodeState state = Cursor.State;
    StartTapePasses(Cursor, File, Record);
    Cursor.State = state;
    return true;
}

void StartPass() {
    TickRun = 0;
    TickReadsLeft = Pass.Ticks.empty() ? 0 : Pass.Ticks[0].Count;
    NextReading = 0;
}

} // namespace

bool LoadTape(const std::string& path, const std::string& gameVersion, std::string& why) {
    Loaded = false;
    Bytes.clear();
    if (!ReadTapeFile(path, why))
        return false;
    why = CheckTape(Bytes, gameVersion, Finished, Seconds);
    if (!why.empty())
        return false;
    File = TapeBytes{Bytes.data(), Bytes.data(), Bytes.data() + Bytes.size(), {}};
    GetTapeHeader(File, gameVersion);
    Cursor = TapePassCursor{};
    StartNextRecord();
    GetTapePass(Cursor, Pass);
    StartPass();
    ReadingsRanOut = false;
    KeyStates = {};
    Loaded = true;
    return true;
}

bool Replaying() {
    return Loaded;
}

void StopReplaying() {
    Loaded = false;
    Bytes = {};
}

bool ReplayedTapeFinished() {
    return Finished;
}

double ReplayedTapeSeconds() {
    return Seconds;
}

int32_t ReplayTick() {
    if (TickReadsLeft > 0 && --TickReadsLeft == 0 && TickRun + 1 < Pass.Ticks.size()) {
        // This read is the run's last: the next one takes the next run.
        int32_t value = Pass.Ticks[TickRun].Value;
        ++TickRun;
        TickReadsLeft = Pass.Ticks[TickRun].Count;
        return value;
    }
    return Pass.Ticks[TickRun].Value;
}

int64_t ReplayClockReading() {
    if (NextReading < Pass.Readings.size())
        return Pass.Readings[NextReading++];
    ReadingsRanOut = true;
    return Pass.Readings.empty() ? Cursor.State.Reading : Pass.Readings.back();
}

bool ReplayReadingsRanOut() {
    return ReadingsRanOut || NextReading < Pass.Readings.size();
}

const TapePass& ReplayedPass() {
    return Pass;
}

bool ReplayedPassEndsRecord(uint64_t& digest, uint32_t& timeMs) {
    digest = Record.Digest;
    timeMs = Record.TimeMs;
    return Cursor.PassesLeft == 0;
}

uint32_t ReplayedRecordTimeMs() {
    return Record.TimeMs;
}

bool NextReplayedPass() {
    for (const TapeKeyChange& change : Pass.Keys)
        KeyStates[change.Key] = change.State;
    if (Cursor.PassesLeft == 0 && !StartNextRecord())
        return false;
    GetTapePass(Cursor, Pass);
    StartPass();
    return true;
}

const std::array<uint8_t, 256>& ReplayedKeyStates() {
    return KeyStates;
}
