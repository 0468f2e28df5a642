#include "pfSystem.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point ProgramStart = Clock::now();

constexpr int32_t TickStart = 10000;

std::optional<int32_t> TestTick;
std::optional<std::string> TestAppPath;
std::optional<int64_t> TestClockReading;
std::deque<double> TestRndValues;

constexpr uint64_t RandomStart = 0x9E3779B97F4A7C15ull;
uint64_t RandomState = RandomStart;

uint64_t SplitMix(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

int64_t ElapsedNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - ProgramStart)
        .count();
}

constexpr int64_t TickPeriodNs = 15625000; // 1/64 s

int64_t NsOf(const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The kernel's coarse clock runs with the precise one (the steady clock) but
// is only brought up to date every scheduler tick: it is behind by at most
// its resolution. A millisecond more allows for a late tick.
int64_t CoarseLagNs() {
    timespec res{};
    if (clock_getres(CLOCK_MONOTONIC_COARSE, &res) != 0)
        return -1; // no coarse clock: always read the precise one
    return NsOf(res) + 1000000;
}

const int64_t CoarseLag = CoarseLagNs();
const int64_t CoarseStart = [] {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return NsOf(now) - ElapsedNs(); // the precise clock's reading at ProgramStart
}();
TickCache Cache;

int64_t CoarseElapsedNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return NsOf(now) - CoarseStart;
}

} // namespace

int32_t TickFromElapsed(int64_t elapsedNs) {
    // Whole 1/64 s periods since start, shown in milliseconds.
    int64_t periods = elapsedNs / 15625000;
    int64_t ms = TickStart + periods * 1000 / 64;
    // The tick would pass 2^31 - 1 only after about 24 days of play; it stops there.
    return ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
}

int32_t CachedTick(TickCache& cache, int64_t coarseElapsedNs, int64_t lagNs,
                   int64_t (*preciseElapsedNs)()) {
    if (lagNs >= 0 && cache.NextStepNs > 0 && coarseElapsedNs + lagNs < cache.NextStepNs)
        return cache.Tick; // the precise clock cannot have reached the next step yet
    int64_t now = preciseElapsedNs();
    cache.Tick = TickFromElapsed(now);
    cache.NextStepNs = (now / TickPeriodNs + 1) * TickPeriodNs;
    return cache.Tick;
}

int32_t GetTickCount() {
    if (TestTick)
        return *TestTick;
    // The precise clock costs more than drawing a small sprite, and the game
    // reads the tick for every sprite; the coarse clock is far cheaper.
    return CachedTick(Cache, CoarseLag >= 0 ? CoarseElapsedNs() : 0, CoarseLag, ElapsedNs);
}

void SetTestTickCount(std::optional<int32_t> tick) {
    TestTick = tick;
}

std::string AppPath() {
    if (TestAppPath)
        return *TestAppPath;
    std::string exe(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    if (n <= 0)
        return ".";
    exe.resize(static_cast<size_t>(n));
    size_t slash = exe.find_last_of('/');
    return slash == 0 ? "/" : exe.substr(0, slash);
}

void SetTestAppPath(std::optional<std::string> dir) {
    TestAppPath = std::move(dir);
}

bool RegularFileExists(const std::string& path) {
    struct stat st = {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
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
    if (!S_ISREG(st.st_mode))
        return fail("not a regular file");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail(std::strerror(errno));
    size_t size = static_cast<size_t>(st.st_size);
    out.resize(size < maxBytes ? size : maxBytes);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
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
    int64_t reading = TestClockReading ? *TestClockReading : ElapsedNs();
    RandomState ^= static_cast<uint64_t>(reading) * 0xD1B54A32D192ED03ull;
    SplitMix(RandomState);
}

double Rnd() {
    if (!TestRndValues.empty()) {
        double v = TestRndValues.front();
        TestRndValues.pop_front();
        return v;
    }
    return static_cast<double>(SplitMix(RandomState) >> 11) * (1.0 / 9007199254740992.0);
}

void SetTestClockReading(std::optional<int64_t> reading) {
    TestClockReading = reading;
}

void TestResetGenerator() {
    RandomState = RandomStart;
}

void SetTestRndValues(std::vector<double> values) {
    TestRndValues.assign(values.begin(), values.end());
}
