// A run on tape, end to end: played with real key events under Xvfb with
// --record and F12 pressed along the way, then replayed with --timedemo and
// --replay on X11 and on weston: the same pictures, pixel for pixel, and a
// replay as long as the recording. A recording killed mid-way replays up to
// its last whole second.
#include "e2eHarness.h"
#include "pfTapeFormat.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char* GameTitle = "Vorlane by Tamberk";

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The pictures F12 saved under home, in the order they were taken: by their
// time stamp, then their -2, -3 ... suffix.
std::vector<fs::path> PicturesIn(const fs::path& home) {
    std::vector<std::pair<std::pair<std::string, int>, fs::path>> found;
    const std::regex name("vorlane-([0-9]{8}-[0-9]{6})(-([0-9]+))?\\.png");
    if (fs::is_directory(home / "Pictures"))
        for (const auto& entry : fs::directory_iterator(home / "Pictures")) {
            std::smatch m;
            const std::string file = entry.path().filename().string();
            if (std::regex_match(file, m, name))
                found.push_back({{m[1], m[3].matched ? std::stoi(m[3]) : 1}, entry.path()});
        }
    std::sort(found.begin(), found.end());
    std::vector<fs::path> paths;
    for (const auto& f : found)
        paths.push_back(f.second);
    return paths;
}

class TapeRun : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = std::make_unique<PrivateXServer>("1024x768x24");
        ASSERT_TRUE(server_->Ok()) << "Xvfb did not start";
        x_ = std::make_unique<XSession>(server_->Display().c_str());
        ASSERT_TRUE(x_->Ok());
        x_->AutoRepeat(false);
        dir_ = fs::temp_directory_path() / ("vorlane-e2e-tape-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        tape_ = (dir_ / "run.vtape").string();
    }
    void TearDown() override {
        if (x_ && x_->Ok())
            x_->AutoRepeat(true);
        fs::remove_all(dir_);
    }
    // A home of its own for each run, where its pictures go.
    fs::path Home(const std::string& name) {
        fs::create_directories(dir_ / name);
        return dir_ / name;
    }
    std::vector<std::string> Env(const fs::path& home) const {
        return {"SDL_AUDIODRIVER=dummy", "DISPLAY=" + server_->Display(), "HOME=" + home.string()};
    }
    std::unique_ptr<GameProcess> Start(const fs::path& home, std::vector<std::string> args,
                                       std::vector<std::string> extraEnv = {}) {
        std::vector<std::string> env = Env(home);
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        return std::make_unique<GameProcess>(BinaryDir() + "/vorlane", env,
                                             std::vector<std::string>{"WAYLAND_DISPLAY"}, "", args);
    }
    // Holds a key for the time given.
    void Hold(const char* key, double seconds) {
        x_->KeyDown(key);
        SleepSeconds(seconds);
        x_->KeyUp(key);
    }
    // A game played for the tape: started, steered both ways with fire held,
    // paused and played on, with three pictures taken along the way.
    void Play(XWindow w) {
        x_->Focus(w);
        SleepSeconds(0.5);
        x_->Tap("space");
        SleepSeconds(0.3);
        x_->KeyDown("space");
        Hold("d", 0.6);
        x_->Tap("F12");
        Hold("a", 0.8);
        x_->KeyUp("space");
        x_->Tap("F12");
        x_->Tap("p");
        SleepSeconds(0.6);
        x_->Tap("F12");
        x_->Tap("p");
        Hold("w", 0.4);
        SleepSeconds(0.5);
    }
    // Records a game; the recording's length in seconds, from start to end.
    // It is played at 64 passes a second: a replay runs every pass its tape
    // ran, so one recorded flat out lasts as long as the machine takes to run
    // them again, and only a tape of few passes shows the replay's pacing.
    double Record(const fs::path& home) {
        const Clock::time_point start = Clock::now();
        auto game = Start(home, {"--record", tape_, "--no-music", "--low-power"});
        XWindow w = x_->WaitForWindow(GameTitle, 10.0, game->Pid());
        EXPECT_NE(w, 0u) << "no game window: " << game->Stderr();
        if (w == 0)
            return 0;
        Play(w);
        x_->RequestClose(w);
        auto status = game->WaitExit(5.0);
        EXPECT_TRUE(status.has_value() && *status == 0) << game->Stderr();
        return SecondsSince(start);
    }
    // Expects the pictures under home to be those of the recording.
    void ExpectSamePictures(const std::vector<Picture>& recorded, const fs::path& home,
                            const std::string& what) {
        std::vector<fs::path> paths = PicturesIn(home);
        ASSERT_EQ(paths.size(), recorded.size()) << what;
        for (size_t i = 0; i < paths.size(); ++i) {
            Picture p;
            ASSERT_TRUE(LoadPng(paths[i].string(), p)) << paths[i];
            EXPECT_TRUE(p.Pixels == recorded[i].Pixels) << what << ": picture " << i << " differs";
        }
    }

    std::unique_ptr<PrivateXServer> server_;
    std::unique_ptr<XSession> x_;
    fs::path dir_;
    std::string tape_;
};

TEST_F(TapeRun, ReplaysGiveTheRecordingsPicturesOnX11AndWeston) {
    const double recorded = Record(Home("record"));
    ASSERT_GT(recorded, 0);
    std::vector<Picture> pictures;
    for (const fs::path& path : PicturesIn(dir_ / "record")) {
        Picture p;
        ASSERT_TRUE(LoadPng(path.string(), p)) << path;
        EXPECT_EQ(p.Width, 640);
        EXPECT_EQ(p.Height, 480);
        pictures.push_back(p);
    }
    ASSERT_EQ(pictures.size(), 3u) << "F12 took no three pictures";
    EXPECT_TRUE(pictures[0].Pixels != pictures[1].Pixels) << "the game did not move";

    // Flat out, without music: one line, and the same pictures.
    auto timedemo = Start(Home("timedemo"), {"--timedemo", tape_});
    auto status = timedemo->WaitExit(60.0);
    ASSERT_TRUE(status.has_value()) << "the timedemo did not end";
    EXPECT_EQ(*status, 0) << timedemo->Stderr();
    EXPECT_TRUE(std::regex_match(timedemo->Stdout(),
                                 std::regex("timedemo: [0-9]+ passes, [0-9.]+ s, [0-9]+ passes/s, "
                                            "[0-9.]+ CPU s per 1000 passes, final score [0-9]+\n")))
        << timedemo->Stdout();
    ExpectSamePictures(pictures, dir_ / "timedemo", "the timedemo");
    // Drawn through SDL's renderer in place of shared images: the same pictures.
    auto rendered =
        Start(Home("renderer"), {"--timedemo", tape_}, {"SDL_FRAMEBUFFER_ACCELERATION=1"});
    status = rendered->WaitExit(60.0);
    ASSERT_TRUE(status.has_value()) << "the timedemo through the renderer did not end";
    EXPECT_EQ(*status, 0) << rendered->Stderr();
    ExpectSamePictures(pictures, dir_ / "renderer", "the timedemo through the renderer");

    // At the tape's own speed: as long as the recording, give or take a few
    // percent (both without music, whose start and end take time of their own).
    const Clock::time_point start = Clock::now();
    auto replay = Start(Home("replay"), {"--replay", tape_, "--no-music"});
    status = replay->WaitExit(recorded * 2 + 10);
    const double replayed = SecondsSince(start);
    ASSERT_TRUE(status.has_value()) << "the replay did not end";
    EXPECT_EQ(*status, 0) << replay->Stderr();
    std::printf("recorded %.2f s, replayed %.2f s\n", recorded, replayed);
    EXPECT_NEAR(replayed, recorded, recorded * 0.05 + 0.25);
    ExpectSamePictures(pictures, dir_ / "replay", "the replay on X11");

    // On weston, nested in the same X server.
    NestedWeston weston(900, 640, server_->Display());
    if (weston.Failure() == "weston is not installed")
        GTEST_SKIP() << weston.Failure();
    ASSERT_EQ(weston.Failure(), "");
    std::vector<std::string> env = weston.ClientEnv();
    env.push_back("ASAN_OPTIONS=detect_leaks=0"); // Mesa's EGL, where SDL loads it
    auto onWeston = Start(Home("weston"), {"--timedemo", tape_}, env);
    status = onWeston->WaitExit(60.0);
    ASSERT_TRUE(status.has_value()) << "the timedemo on weston did not end";
    EXPECT_EQ(*status, 0) << onWeston->Stderr();
    ExpectSamePictures(pictures, dir_ / "weston", "the timedemo on weston");
}

TEST_F(TapeRun, AKilledRecordingReplaysUpToItsLastWholeSecond) {
    const Clock::time_point start = Clock::now();
    auto game = Start(Home("record"), {"--record", tape_, "--no-music"});
    XWindow w = x_->WaitForWindow(GameTitle, 10.0, game->Pid());
    ASSERT_NE(w, 0u) << "no game window: " << game->Stderr();
    x_->Focus(w);
    x_->Tap("space");
    Hold("d", 2.5);
    kill(game->Pid(), SIGKILL);
    game->WaitExit(5.0);
    const double lived = SecondsSince(start);

    auto timedemo = Start(Home("timedemo"), {"--timedemo", tape_});
    auto status = timedemo->WaitExit(60.0);
    ASSERT_TRUE(status.has_value()) << "the timedemo did not end";
    EXPECT_EQ(*status, 0) << timedemo->Stderr();
    std::smatch m;
    const std::string err = timedemo->Stderr();
    ASSERT_TRUE(std::regex_search(err, m,
                                  std::regex("'.*run.vtape' was cut short; it replays up "
                                             "to ([0-9.]+) s\n")))
        << err;
    // Records are written a second at a time: at most the last is lost.
    const double kept = std::stod(m[1]);
    EXPECT_GT(kept, lived - 2.2) << "lived " << lived << " s";
    EXPECT_LE(kept, lived);
}

// A golden tape whose third record's digest is not the world's: the replay
// stops there, at 3.0 s into the tape, with one line and status 1.
TEST_F(TapeRun, AReplayOutOfStepStopsWithTheTimeIntoTheTape) {
    std::ifstream in(SourceDir() + "/tests/game/tapes/golden-steady.vtape", std::ios::binary);
    std::vector<uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto u32 = [&](size_t at) {
        return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
               uint32_t{b[at + 3]} << 24;
    };
    size_t at = 11 + b[10] + 4; // past the header
    for (int record = 1; record < 3; ++record)
        at += 8 + u32(at);
    const uint32_t length = u32(at);
    b[at + 8 + length - 1] ^= 0x10; // the digest ends the payload
    const uint32_t crc = TapeCrc32(&b[at + 8], length);
    for (int i = 0; i < 4; ++i)
        b[at + 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
    std::ofstream(tape_, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));

    auto timedemo = Start(Home("timedemo"), {"--timedemo", tape_});
    auto status = timedemo->WaitExit(60.0);
    ASSERT_TRUE(status.has_value()) << "the timedemo did not end";
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(timedemo->Stderr(), "vorlane: the replay went out of step at 3.0 s\n");
    EXPECT_EQ(timedemo->Stdout(), "");
}

} // namespace
