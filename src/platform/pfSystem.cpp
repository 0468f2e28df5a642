// Process services: the program's directory, files, memory copy and the
// clock-seeded uniform random generator.
#include "pfSystem.h"
#include "pfSystemInternal.h"
#include "pfSystemTesting.h"
#include "pfTapeReader.h"
#include "pfTapeWriter.h"
#include "pfTickInternal.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::optional<std::string> TestAppPath;
// Whether the reseed's clock reading comes from elsewhere than the clock, or
// goes on a tape: then it takes the slow path.
bool ClockTaken = false;
// Kept apart from TestClockReading because either one sets ClockTaken: both setters work out the
// OR afresh, so ending one cause leaves the other in force.
bool ClockForTape = false;
std::optional<int64_t> TestClockReading;
std::deque<double> TestRndValues;

constexpr uint64_t RandomStart = 0x9E3779B97F4A7C15ull;
uint64_t RandomState = RandomStart;

// Steps the state by a fixed odd amount and returns a scrambled copy of it, so no state, zero
// included, can get stuck.
uint64_t SplitMix(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The reading a replay gives, or the test's or the clock's, which a
// recording keeps.
int64_t TakenClockReading() {
    // A replay comes first: its reading is neither taken from a clock nor recorded again.
    if (Replaying())
        return ReplayClockReading();
    int64_t reading = TestClockReading ? *TestClockReading : ElapsedNs();
    if (Recording())
        RecordClockReading(reading);
    return reading;
}

} // namespace

std::string AppPath() {
    if (TestAppPath)
        return *TestAppPath;
    std::string exe(4096, '\0');
    // readlink writes no terminator; the count it returns sets the length below.
    ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    if (n <= 0)
        return ".";
    exe.resize(static_cast<size_t>(n));
    size_t slash = exe.find_last_of('/');
    // "/opt/game/run" gives "/opt/game"; a program directly under the root has its slash at 0 and
    // gives "/", not an empty string.
    return slash == 0 ? "/" : exe.substr(0, slash);
}

void SetTestAppPath(std::optional<std::string> dir) {
    TestAppPath = std::move(dir);
}

bool RegularFileExists(const std::string& path) {
    struct stat st = {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Takes a directory as readily as a file, and leaves identity untouched on failure.
bool IdentifyFile(const std::string& path, FileIdentity& identity) {
    struct stat st = {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    identity.Device = st.st_dev;
    identity.Inode = st.st_ino;
    identity.Size = static_cast<uint64_t>(st.st_size);
    identity.ModifiedNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

bool ReadBinaryFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& out,
                    std::string* reason) {
    out.clear();
    auto fail = [&out, reason](const char* why) {
        out.clear();
        if (reason)
            *reason = why;
        return false;
    };
    if (path.empty())
        return fail("no file name");
    struct stat st = {};
    if (stat(path.c_str(), &st) != 0)
        return fail(std::strerror(errno));
    // Refused before the open, which on a pipe could wait for a writer.
    if (!S_ISREG(st.st_mode))
        return fail("not a regular file");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail(std::strerror(errno));
    size_t size = static_cast<size_t>(st.st_size);
    out.resize(size < maxBytes ? size : maxBytes);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // The file may have shrunk since stat, so only the bytes that arrived are kept. A file cut at
    // maxBytes still counts as success.
    out.resize(static_cast<size_t>(in.gcount()));
    if (in.bad())
        return fail(std::strerror(errno));
    if (reason)
        reason->clear();
    return true;
}

void RtlMoveMemory(void* destination, const void* source, size_t count) {
    std::memmove(destination, source, count);
}

void Randomize() {
    int64_t reading = ClockTaken ? TakenClockReading() : ElapsedNs();
    RandomState ^= static_cast<uint64_t>(reading) * 0xD1B54A32D192ED03ull;
    // The value is dropped; the call is for its step of the state. Without it, two reseeds with
    // equal readings would cancel out in the XOR.
    SplitMix(RandomState);
}

double Rnd() {
    if (!TestRndValues.empty()) {
        double v = TestRndValues.front();
        TestRndValues.pop_front();
        return v;
    }
    // The shift keeps 53 bits, which a double holds exactly, and the divisor is 2^53, so the
    // largest result is (2^53 - 1) / 2^53, still below 1.
    return static_cast<double>(SplitMix(RandomState) >> 11) * (1.0 / 9007199254740992.0);
}

void SetTestClockReading(std::optional<int64_t> reading) {
    TestClockReading = reading;
    // Randomize looks at ClockTaken alone, so it must be worked out again whenever either cause
    // changes.
    ClockTaken = ClockForTape || TestClockReading;
}

void ReseedThroughTape(bool on) {
    ClockForTape = on;
    ClockTaken = ClockForTape || TestClockReading;
}

void TestResetGenerator() {
    RandomState = RandomStart;
}

void SetTestRndValues(std::vector<double> values) {
    TestRndValues.assign(values.begin(), values.end());
}
