// Recording: the passes of a second coded in memory, then written to the
// tape in one write, so that a kill leaves only whole records behind.
#include "pfTapeWriter.h"

#include "pfTapeFormat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t RecordPeriodMs = 1000;
// Room kept in a record for one more pass, and at the tape's end for its end record.
constexpr size_t PassRoom = 64 * 1024;
constexpr size_t EndRoom = 64;

int Fd = -1;
std::string Path;
size_t Written = 0;
TapePass Pass;
TapeCodeState Code;
std::vector<uint8_t> Coded; // the passes of the record being made
uint32_t Passes = 0, Quiet = 0;
uint64_t TotalPasses = 0;
uint32_t RecordStartMs = 0;
uint32_t LastPassMs = 0; // when the last pass ended
std::array<uint8_t, 256> KeyStates{};

void Stop(const std::string& why) {
    std::fprintf(stderr, "vorlane: the recording to '%s' stops: %s\n", Path.c_str(), why.c_str());
    close(Fd);
    Fd = -1;
}

bool WriteAll(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(Fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            Stop(n < 0 ? std::strerror(errno) : "nothing more could be written");
            return false;
        }
        done += static_cast<size_t>(n);
    }
    Written += bytes.size();
    return true;
}

void FlushQuiet() {
    if (Quiet > 0)
        PutQuietPasses(Coded, Quiet);
    Quiet = 0;
}

// The passes so far as one record; at the size cap the tape is ended instead.
void WriteRecord(uint32_t timeMs, uint64_t (*digest)()) {
    FlushQuiet();
    if (Passes == 0)
        return;
    std::vector<uint8_t> record = TapePassRecord(timeMs, Passes, Coded, digest ? digest() : 0);
    if (Written + record.size() + EndRoom > MaxTapeBytes) {
        std::fprintf(stderr, "vorlane: the tape '%s' is full (%zu MiB); the recording ends here\n",
                     Path.c_str(), MaxTapeBytes >> 20);
        if (WriteAll(TapeEndRecord(TotalPasses)))
            close(Fd);
        Fd = -1;
        return;
    }
    if (!WriteAll(record))
        return;
    TotalPasses += Passes;
    Passes = 0;
    Coded.clear();
    RecordStartMs = timeMs;
}

} // namespace

bool StartRecording(const std::string& path, const std::string& gameVersion, std::string& why) {
    Path = path;
    Fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
    struct stat st = {};
    if (Fd < 0 || fstat(Fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = Fd < 0 ? std::strerror(errno) : "not a regular file";
        if (Fd >= 0)
            close(Fd);
        Fd = -1;
        return false;
    }
    std::vector<uint8_t> header = TapeHeader(gameVersion);
    if (write(Fd, header.data(), header.size()) != static_cast<ssize_t>(header.size())) {
        why = errno ? std::strerror(errno) : "the header could not be written";
        close(Fd);
        Fd = -1;
        return false;
    }
    Written = header.size();
    Code = TapeCodeState{};
    Pass.Clear();
    Coded.clear();
    Passes = Quiet = 0;
    TotalPasses = 0;
    RecordStartMs = LastPassMs = 0;
    KeyStates = {};
    return true;
}

bool Recording() {
    return Fd >= 0;
}

void RecordTick(int32_t tick) {
    if (!Pass.Ticks.empty() && Pass.Ticks.back().Value == tick)
        ++Pass.Ticks.back().Count;
    else
        Pass.Ticks.push_back({tick, 1});
}

void RecordClockReading(int64_t reading) {
    Pass.Readings.push_back(reading);
}

void RecordKeyState(uint8_t key, uint8_t state) {
    if (KeyStates[key] != state)
        Pass.Keys.push_back({key, state});
    KeyStates[key] = state;
}

void RecordEvent(uint16_t code) {
    Pass.Events.push_back(code);
}

void EndRecordedPass(uint32_t timeMs, uint64_t (*digest)()) {
    if (Fd < 0)
        return;
    if (Pass.Quiet(Code.Tick)) {
        ++Quiet;
    } else {
        FlushQuiet();
        PutTapePass(Coded, Pass, Code);
    }
    Pass.Clear();
    ++Passes;
    LastPassMs = timeMs;
    if (timeMs >= RecordStartMs + RecordPeriodMs || Passes >= MaxRecordPasses ||
        Coded.size() + PassRoom > MaxRecordBytes)
        WriteRecord(timeMs, digest);
}

void FinishRecording(uint64_t (*digest)()) {
    if (Fd < 0)
        return;
    // The record's time is its last pass's, which a replay runs then.
    WriteRecord(LastPassMs, digest);
    if (Fd >= 0 && WriteAll(TapeEndRecord(TotalPasses)))
        close(Fd);
    Fd = -1;
}
