// Tapes the program cannot replay or record to: one line naming the file and
// why, status 1, and no window (these runs have no display, which a window
// would report instead).
#include "e2eHarness.h"
#include "pfTapeFormat.h"
#include "pfTapeWriter.h"

#include "support/ScratchFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Two seconds of quiet passes, as this version records them.
std::vector<uint8_t> GoodTape() {
    // The tape is written through the program's own recorder, so its bytes, and the offsets the
    // cases below name, follow the recorder's format. A failed start is reported here with its
    // reason.
    fs::path path = ScratchDir() / "good.vtape";
    std::string why;
    EXPECT_TRUE(StartRecording(path, VORLANE_VERSION, why)) << why;
    // From 0 to 2000 in steps of 16 makes 126 passes. The tick handed in starts at 10000 while the
    // pass time starts at 0, and each tick is recorded before its pass is ended.
    for (uint32_t ms = 0; ms <= 2000; ms += 16) {
        RecordTick(static_cast<int32_t>(10000 + ms));
        EndRecordedPass(ms, nullptr);
    }
    FinishRecording(nullptr);
    return ReadBytes(path);
}

struct BadTapeRun {
    const char* Name;
    const char* Option;
    // Makes the file at path; returns the path the option names.
    std::function<fs::path(const fs::path& path)> Make;
    // Compared exactly, as the part of the message between the colon and the newline.
    std::string Why;
};

// GoogleTest finds this by its name and prints a failing case with it, in place of the struct's
// raw bytes.
void PrintTo(const BadTapeRun& c, std::ostream* out) {
    *out << c.Name;
}

// The good tape, changed.
std::function<fs::path(const fs::path&)> Changed(std::function<void(std::vector<uint8_t>&)> f) {
    // f is captured by value, since the returned function outlives this call. The good tape is
    // recorded anew whenever a case makes its file, so no case sees another's change.
    return [f](const fs::path& path) {
        std::vector<uint8_t> bytes = GoodTape();
        f(bytes);
        WriteBytes(path, bytes);
        return path;
    };
}

class BadTapeRuns : public ::testing::TestWithParam<BadTapeRun> {};

TEST_P(BadTapeRuns, EndWithOneLineAndStatusOne) {
    const BadTapeRun& c = GetParam();
    fs::path path = c.Make(ScratchDir() / c.Name);
    GameProcess game(BinaryDir() + "/vorlane", {"SDL_AUDIODRIVER=dummy"},
                     {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}, "",
                     {c.Option, path.string()});
    auto status = game.WaitExit(20.0);
    ASSERT_TRUE(status.has_value()) << "did not end";
    EXPECT_EQ(*status, 1);
    // --timedemo and --replay share one wording; only --record has its own.
    const char* doing = std::string(c.Option) == "--record" ? "record to" : "replay";
    EXPECT_EQ(game.Stderr(), std::string("vorlane: cannot ") + doing + " '" + path.string() +
                                 "': " + c.Why + "\n");
    EXPECT_EQ(game.Stdout(), "");
}

// The good tape has an 18-byte header, then records of a 4-byte length, a 4-byte checksum and a
// payload. The first payload is 206 bytes, so the second record starts at 18 + 8 + 206 = 232. Byte
// 40 lies in the first payload, and 0x40 in byte 21, the top of its length, gives 0x40000000 + 206
// = 1073742030. Recording more or less per pass moves these numbers.
INSTANTIATE_TEST_SUITE_P(
    Tapes, BadTapeRuns,
    ::testing::Values(
        BadTapeRun{"Missing", "--replay", [](const fs::path& p) { return p; },
                   "No such file or directory"},
        BadTapeRun{"Directory", "--replay",
                   [](const fs::path& p) {
                       fs::create_directories(p);
                       return p;
                   },
                   "a directory, not a tape"},
        BadTapeRun{"Device", "--timedemo", [](const fs::path&) { return fs::path("/dev/zero"); },
                   "a device, not a tape"},
        BadTapeRun{"Pipe", "--replay",
                   [](const fs::path& p) {
                       // Nothing ever writes to this pipe, so a program that simply opened it to
                       // read would block until the wait above gave up.
                       mkfifo(p.c_str(), 0600);
                       return p;
                   },
                   "a pipe, not a tape"},
        BadTapeRun{"Empty", "--replay", Changed([](auto& b) { b.clear(); }), "the file is empty"},
        BadTapeRun{"Truncated", "--replay", Changed([](auto& b) { b.resize(b.size() - 20); }),
                   "the tape is truncated at byte 232: a record of 198 bytes runs past its end"},
        BadTapeRun{"Damaged", "--timedemo", Changed([](auto& b) { b[40] ^= 4; }),
                   "the tape is damaged at byte 18: a record fails its check"},
        BadTapeRun{"AnotherFormat", "--replay", Changed([](auto& b) {
                       // The header's checksum is made again after the change, so the version is
                       // the only thing wrong. It covers the 11 + b[10] bytes before it and is
                       // stored lowest byte first.
                       b[8] = 9;
                       uint32_t crc = TapeCrc32(b.data(), b[10] + 11u);
                       for (int i = 0; i < 4; ++i)
                           b[b[10] + 11u + i] = static_cast<uint8_t>(crc >> (8 * i));
                   }),
                   "a tape of format version 9; this vorlane reads version 1"},
        BadTapeRun{"AnotherGame", "--replay", Changed([](auto& b) {
                       b = TapeHeader("0.1");
                       std::vector<uint8_t> rest = GoodTape();
                       b.insert(b.end(), rest.begin() + 18, rest.end());
                   }),
                   "recorded by vorlane 0.1; this is vorlane " VORLANE_VERSION},
        BadTapeRun{"LengthLies", "--replay", Changed([](auto& b) { b[21] = 0x40; }),
                   "a record's length lies at byte 18 (1073742030 bytes; a record has 1 to "
                   "1048576)"},
        BadTapeRun{"TooLarge", "--replay",
                   [](const fs::path& p) {
                       WriteBytes(p, GoodTape());
                       fs::resize_file(p, MaxTapeBytes + 1); // sparse: no disk spent
                       return p;
                   },
                   "larger than the 32 MiB a tape may be"},
        BadTapeRun{"RecordIntoNoFolder", "--record",
                   [](const fs::path& p) { return p / "run.vtape"; }, "No such file or directory"},
        BadTapeRun{"RecordOntoADirectory", "--record",
                   [](const fs::path& p) {
                       fs::create_directories(p);
                       return p;
                   },
                   "Is a directory"}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
