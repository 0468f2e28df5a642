// The music through real sound servers: a private PulseAudio or PipeWire
// (with WirePlumber) with a null sink, whose monitor the test records and
// compares with an offline render of the same tune.
#include "e2eHarness.h"
#include "e2eTune.h"
#include "music/MidiBuilder.h"
#include "pfDirectMusic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

const char* GameTitle = "Vorlane by Tamberk";

double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs a program to its end (at most 5 s); true when it exits with 0.
bool RunsOk(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& log) {
    pid_t pid = Spawn(args, env, log);
    int st = 0;
    if (pid <= 0)
        return false;
    if (!WaitUntil([&] { return waitpid(pid, &st, WNOHANG) == pid; }, 5.0)) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        return false;
    }
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

enum class Server { PulseAudio, PipeWire };

// A sound server of the test's own, in a private runtime directory, with one
// null sink as its default output.
class SoundServer {
  public:
    explicit SoundServer(Server kind) : kind_(kind) {
        char tmpl[] = "/tmp/vorlane-e2e-sound-XXXXXX";
        if (mkdtemp(tmpl))
            dir_ = tmpl;
        if (kind_ == Server::PipeWire)
            WritePipeWireConfig();
    }
    ~SoundServer() {
        Continue();
        EndHelper(session_);
        EndHelper(server_);
        EndHelper(bus_);
        if (!dir_.empty())
            fs::remove_all(dir_);
    }

    // Starts the server, and for PipeWire its session manager unless told
    // not to; empty when it takes clients, otherwise why not.
    std::string Start(bool sessionManager = true) {
        if (dir_.empty())
            return "no runtime directory";
        if (kind_ == Server::PulseAudio) {
            // The sink first, then the socket: SDL 3's PulseAudio driver
            // crashes on a server that has no default sink yet.
            server_ = Spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                             "--disallow-exit", "--use-pid-file=no",
                             "-Lmodule-null-sink sink_name=vorlane_null", "-Lmodule-always-sink",
                             "-Lmodule-native-protocol-unix"},
                            Env(), dir_ + "/server.log");
            if (server_ <= 0 || !WaitUntil([&] { return Answers({"pactl", "info"}); }, 10.0))
                return "PulseAudio did not start: " + ReadAll(dir_ + "/server.log");
            return "";
        }
        // WirePlumber needs a session bus; it outlives the server's restarts.
        if (bus_ <= 0)
            bus_ = Spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                          "--address=unix:path=" + dir_ + "/bus"},
                         Env(), dir_ + "/bus.log");
        server_ = Spawn({"pipewire", "-c", dir_ + "/pipewire.conf"}, Env(), dir_ + "/server.log");
        if (server_ <= 0 || !WaitUntil([&] { return Answers({"pw-cli", "info", "0"}); }, 10.0))
            return "PipeWire did not start: " + ReadAll(dir_ + "/server.log");
        if (sessionManager)
            return StartSessionManager();
        return "";
    }
    std::string StartSessionManager() {
        session_ = Spawn({"wireplumber"}, Env(), dir_ + "/session.log");
        bool up =
            session_ > 0 &&
            WaitUntil(
                [&] {
                    return Answers({"pw-cli", "ls", "Client"}) &&
                           ReadAll(dir_ + "/answer.log").find("WirePlumber") != std::string::npos;
                },
                10.0);
        return up ? "" : "WirePlumber did not start: " + ReadAll(dir_ + "/session.log");
    }
    void Kill() {
        for (pid_t* p : {&session_, &server_})
            if (*p > 0) {
                kill(*p, SIGKILL);
                waitpid(*p, nullptr, 0);
                *p = -1;
            }
    }
    void Stop() {
        if (server_ > 0)
            kill(server_, SIGSTOP);
    }
    void Continue() {
        if (server_ > 0)
            kill(server_, SIGCONT);
    }

    // What the game needs to play through this server with SDL's own driver for it.
    std::vector<std::string> ClientEnv() const {
        std::vector<std::string> env = Env();
        env.push_back(kind_ == Server::PulseAudio ? "SDL_AUDIODRIVER=pulseaudio"
                                                  : "SDL_AUDIODRIVER=pipewire");
        return env;
    }

    // The sink's monitor for that long, as 44100 Hz stereo floats; `started`
    // takes the time the recorder was started, `ended` the time it was told
    // to end.
    Stereo Record(double seconds, double* started = nullptr, double* ended = nullptr) {
        return Record(seconds, false, started, ended);
    }
    // The same, the time counted from the recorder's first samples (on a
    // server just restarted a recorder may take seconds to start). A sink
    // catching up on the time it stood still sends that backlog at once:
    // samples beyond the time recorded are dropped from the start, so that
    // each is at its time counted back from `ended`.
    Stereo RecordHeard(double seconds, double& ended) {
        return Record(seconds, true, nullptr, &ended);
    }
    Stereo Record(double seconds, bool heard, double* started, double* ended) {
        std::string file = dir_ + "/record";
        fs::remove(file);
        std::vector<std::string> args =
            kind_ == Server::PulseAudio ? std::vector<std::string>{"parec",
                                                                   "-d",
                                                                   "vorlane_null.monitor",
                                                                   "--format=float32le",
                                                                   "--rate=44100",
                                                                   "--channels=2",
                                                                   "--latency-msec=20",
                                                                   "--raw",
                                                                   file}
                                        : std::vector<std::string>{"pw-record",
                                                                   "--target",
                                                                   "vorlane-null",
                                                                   "-P",
                                                                   "{ stream.capture.sink=true }",
                                                                   "--format",
                                                                   "f32",
                                                                   "--rate",
                                                                   "44100",
                                                                   "--channels",
                                                                   "2",
                                                                   file};
        if (started)
            *started = Seconds();
        pid_t pid = Spawn(args, Env(), dir_ + "/record.log");
        double first = Seconds();
        if (heard && pid > 0) {
            WaitUntil(
                [&] {
                    std::error_code e;
                    return fs::file_size(file, e) > 4096 && !e; // past a WAV header
                },
                10.0);
            first = Seconds();
        }
        SleepSeconds(seconds);
        if (ended)
            *ended = Seconds();
        if (pid > 0) {
            kill(pid, SIGINT);
            if (!WaitUntil([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, 3.0)) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        std::string bytes = ReadAll(file);
        size_t at = 0;
        if (kind_ == Server::PipeWire) { // a WAV file: the samples follow the data chunk's header
            size_t data = bytes.find("data");
            at = data == std::string::npos ? bytes.size() : data + 8;
        }
        size_t frames = (bytes.size() - at) / sizeof(float) / 2;
        if (heard) {
            const auto most = static_cast<size_t>((Seconds() - first) * Rate);
            if (frames > most) {
                at += (frames - most) * 2 * sizeof(float);
                frames = most;
            }
        }
        Stereo out(frames * 2);
        std::memcpy(out.data(), bytes.data() + at, out.size() * sizeof(float));
        return out;
    }

  private:
    std::vector<std::string> Env() const {
        return {"XDG_RUNTIME_DIR=" + dir_, "PULSE_RUNTIME_PATH=" + dir_ + "/pulse", "HOME=" + dir_,
                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir_ + "/bus"};
    }
    bool Answers(const std::vector<std::string>& args) {
        return RunsOk(args, Env(), dir_ + "/answer.log");
    }
    // The system's configuration with one null sink more, described as a
    // real one is (SDL 3 lists no sink without a description).
    void WritePipeWireConfig() {
        std::string conf = ReadAll("/usr/share/pipewire/pipewire.conf");
        const std::string objects = "context.objects = [\n";
        size_t at = conf.find(objects);
        if (at == std::string::npos)
            return;
        conf.insert(at + objects.size(),
                    "    { factory = adapter args = { factory.name = support.null-audio-sink\n"
                    "      node.name = \"vorlane-null\" node.description = \"Vorlane null sink\"\n"
                    "      media.class = \"Audio/Sink\"\n"
                    "      object.linger = true audio.position = [ FL FR ] } }\n");
        std::ofstream(dir_ + "/pipewire.conf") << conf;
    }
    Server kind_;
    std::string dir_;
    pid_t server_ = -1, session_ = -1, bus_ = -1;
};

// ---- A tune whose place can be read ----

// Twelve seconds, an organ note at the start of each, half a second long and
// a semitone higher each second (keys 72 to 83): an onset's pitch says which
// second of the tune it starts. The organ sounds for as long as a key is
// held, so a note left on fills the silent half seconds. Nothing else rings
// into them: the chorus and reverb sends are 0, and where the SoundFont's
// instrument sends to them itself (FluidR3's organ does; FluidSynth 2.6's
// reverb then rings on for 0.4 s after each note at a tenth of its level,
// into the quiet that marks the next onset) the SoundFont NRPNs of the two
// send generators (MSB 120, LSB 15 and 16) take the whole 100 % off them
// (8192 - 1000, in tenths of a percent).
constexpr int MarkerSeconds = 12;
constexpr int MarkerLowest = 72;

Bytes MarkerTune() {
    TrackBuilder t;
    t.Tempo(0, 500000); // 960 ticks a second
    t.Ev(0, {0xC0, 16}).Ev(0, {0xB0, 91, 0}).Ev(0, {0xB0, 93, 0});
    for (uint8_t generator : {uint8_t{15}, uint8_t{16}})
        t.Ev(0, {0xB0, 99, 120})
            .Ev(0, {0xB0, 98, generator})
            .Ev(0, {0xB0, 38, 24})
            .Ev(0, {0xB0, 6, 56});
    for (int k = 0; k < MarkerSeconds; ++k) {
        auto key = static_cast<uint8_t>(MarkerLowest + k);
        t.Ev(k == 0 ? 0 : 480, {0x90, key, 110}).Ev(480, {0x80, key, 0});
    }
    t.End(480);
    return Smf(0, 480, {t});
}

// The level of a stretch of a recording (seconds from its start).
double LevelOver(const Stereo& s, double from, double to) {
    size_t a = static_cast<size_t>(std::max(from, 0.0) * Rate) * 2;
    size_t b = std::min(static_cast<size_t>(std::max(to, 0.0) * Rate) * 2, s.size());
    return a < b ? Rms(Stereo(s.begin() + static_cast<long>(a), s.begin() + static_cast<long>(b)))
                 : 0;
}

// How strongly the frequency sounds over frames [at, at + n) of a mono mix.
double Strength(const Stereo& s, size_t at, size_t n, double hz) {
    double w = 2 * M_PI * hz / Rate, c = 2 * std::cos(w), s1 = 0, s2 = 0;
    for (size_t i = at; i < at + n && 2 * i + 1 < s.size(); ++i) {
        double hann =
            0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i - at) / static_cast<double>(n));
        double s0 = hann * (double{s[2 * i]} + s[2 * i + 1]) / 2 + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// Where a recording of the marker tune has the tune: the moment (seconds on
// this process's steady clock) at which the start of a pass was heard, read
// from every onset and its pitch; the median, with how many onsets gave it.
struct Place {
    double Start = 0;
    int Onsets = 0;
    double Spread = 0;    // the largest distance of one onset's reading from the median
    std::string Readings; // each onset: where in the recording, which second of the tune
};

Place PlaceOf(const Stereo& s, double recordingStarted) {
    Place p;
    const size_t w = Rate / 500; // 2 ms windows
    std::vector<double> env;
    for (size_t i = 0; (i + w) * 2 <= s.size(); i += w)
        env.push_back(
            LevelOver(s, static_cast<double>(i) / Rate, static_cast<double>(i + w) / Rate));
    double peak = env.empty() ? 0 : *std::max_element(env.begin(), env.end());
    std::vector<double> readings;
    // An onset: the level past 0.3 of the peak after 80 ms below 0.1 (up to
    // 20 ms before, while the note rises).
    for (size_t i = 50; i < env.size(); ++i) {
        if (env[i] < 0.3 * peak || std::any_of(env.begin() + static_cast<long>(i - 50),
                                               env.begin() + static_cast<long>(i - 10),
                                               [&](double v) { return v > 0.1 * peak; }))
            continue;
        size_t from = i * w + Rate / 50, n = Rate * 3 / 20; // 150 ms, from 20 ms in
        if (2 * (from + n) > s.size())
            break;
        int second = 0;
        double best = -1;
        for (int k = 0; k < MarkerSeconds; ++k) {
            double hz = 440.0 * std::pow(2.0, (MarkerLowest + k - 69) / 12.0);
            double v = Strength(s, from, n, hz);
            if (v > best)
                best = v, second = k;
        }
        double start = recordingStarted + static_cast<double>(i * w) / Rate - second;
        if (!readings.empty())
            start -= MarkerSeconds * std::round((start - readings[0]) / MarkerSeconds);
        readings.push_back(start);
        p.Readings += " " + std::to_string(static_cast<double>(i * w) / Rate).substr(0, 5) + ":" +
                      std::to_string(second);
        i += 150; // the rest of the note
    }
    p.Onsets = static_cast<int>(readings.size());
    if (readings.empty())
        return p;
    std::vector<double> sorted = readings;
    std::sort(sorted.begin(), sorted.end());
    p.Start = sorted[sorted.size() / 2];
    for (double r : readings)
        p.Spread = std::max(p.Spread, std::abs(r - p.Start));
    return p;
}

// The loudest of the silent stretches (0.7 s to 0.95 s into each second of
// the tune) in a recording placed so, against the median level of the notes.
double LoudestSilence(const Stereo& s, double recordingStarted, const Place& p) {
    double length = static_cast<double>(s.size() / 2) / Rate;
    double first = p.Start - recordingStarted;
    first -= std::ceil(first);
    double loudest = 0;
    std::vector<double> notes;
    for (double at = first; at + 1 < length; at += 1) {
        if (at + 0.7 >= 0)
            loudest = std::max(loudest, LevelOver(s, at + 0.7, at + 0.95));
        if (at + 0.05 >= 0)
            notes.push_back(LevelOver(s, at + 0.05, at + 0.45));
    }
    std::sort(notes.begin(), notes.end());
    double note = notes.empty() ? 0 : notes[notes.size() / 2];
    return loudest / std::max(note, 1e-9);
}

long ResidentKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

class SoundServerTest : public ::testing::TestWithParam<Server> {
  protected:
    void SetUp() override {
        if (!x_.Ok())
            GTEST_SKIP() << "no X display";
        ASSERT_GT(OfflineTune().Length, 1.0) << "the tune did not render offline";
        std::string why = server_.Start(GetParam() == Server::PulseAudio || sessionManager_);
        if (!why.empty())
            GTEST_SKIP() << why;
    }
    std::unique_ptr<GameProcess> StartGame(std::vector<std::string> env = {},
                                           const std::string& program = BinaryDir() + "/vorlane") {
        std::vector<std::string> all = server_.ClientEnv();
        // Under the sanitizers: freed memory is not held back, nor are the
        // stack frames kept for use-after-return checks (on by default in
        // newer sanitizers, they grow with each new audio thread), as the
        // resident size is measured; the leak check lists no suppressions
        // used (standard error is compared).
        if (const char* asan = std::getenv("ASAN_OPTIONS"))
            all.push_back(std::string("ASAN_OPTIONS=") + asan +
                          ":quarantine_size_mb=0:detect_stack_use_after_return=0");
        if (const char* lsan = std::getenv("LSAN_OPTIONS"))
            all.push_back(std::string("LSAN_OPTIONS=") + lsan + ":print_suppressions=0");
        all.insert(all.end(), env.begin(), env.end());
        return std::make_unique<GameProcess>(program, all);
    }
    // How long until the music is heard in a recording made from now on;
    // -1 when not within the seconds.
    double MusicBackWithin(double seconds) {
        double start = 0;
        double from = MusicFrom(Envelope(server_.Record(seconds + 0.5, &start)));
        return from;
    }
    bool sessionManager_ = true;
    XSession x_;
    SoundServer server_{GetParam()};
};

std::string ServerName(const ::testing::TestParamInfo<Server>& info) {
    return info.param == Server::PulseAudio ? "PulseAudio" : "PipeWire";
}

// The tune is heard through the server at the level and with the shape of
// the offline render, and neither libpulse nor any other library writes to
// standard error, even with a home where nothing can be written.
TEST_P(SoundServerTest, TheTuneIsHeardAndNothingIsWritten) {
    auto game = StartGame({"HOME=/proc/self/net"});
    XWindow w = x_.WaitForWindow(GameTitle, 10.0, game->Pid());
    ASSERT_NE(w, 0u) << game->Stderr();
    SleepSeconds(0.5);
    Stereo rec = server_.Record(4.0);
    ASSERT_GT(rec.size(), 2u * Rate) << "the monitor gave almost nothing";
    Stereo heard(rec.begin() + Rate, rec.end()); // the recorder's start left out
    Fit fit = FitInTune(Envelope(heard), 0, OfflineTune().Length);
    EXPECT_GT(fit.Correlation, 0.8) << "the envelope is not the tune's";
    // Its level against the render's over the same stretch of the tune.
    size_t at = static_cast<size_t>(fit.At * Rate) * 2;
    const Stereo& tune = OfflineTune().Samples;
    Stereo same(tune.begin() + static_cast<long>(std::min(at, tune.size())),
                tune.begin() + static_cast<long>(std::min(at + heard.size(), tune.size())));
    double ratio = Rms(heard) / std::max(Rms(same), 1e-9);
    std::printf("recorded level: RMS %.3f, %.1f dB against the offline render; envelope "
                "correlation %.3f\n",
                Rms(heard), 20 * std::log10(std::max(ratio, 1e-9)), fit.Correlation);
    EXPECT_GT(ratio, 0.5) << "quieter than the tune";
    EXPECT_LT(ratio, 2.0) << "louder than the tune";
    x_.RequestClose(w);
    EXPECT_EQ(game->WaitExit(2.0).value_or(-1), 0);
    EXPECT_EQ(game->Stderr(), "");
}

// Killed during the instrument loading and then again three times during
// play, the server has the music back each time within 2 s; killed during
// the close, the game still ends.
TEST_P(SoundServerTest, TheMusicComesBackAfterEachRestart) {
    auto game = StartGame();
    XWindow w = x_.WaitForWindow(GameTitle, 10.0, game->Pid());
    ASSERT_NE(w, 0u) << game->Stderr();
    server_.Kill(); // the instruments are still being read, or only just
    SleepSeconds(0.3);
    ASSERT_EQ(server_.Start(), "");
    double back = MusicBackWithin(2.0);
    EXPECT_GE(back, 0) << "no music after the restart during the loading";

    for (int cycle = 0; cycle < 3; ++cycle) {
        server_.Kill();
        SleepSeconds(0.7);
        ASSERT_EQ(server_.Start(), "");
        double restarted = Seconds();
        double start = 0;
        double from = MusicFrom(Envelope(server_.Record(2.5, &start)));
        ASSERT_GE(from, 0) << "no music after restart " << cycle + 1;
        std::printf("music back %.2f s after restart %d\n", start + from - restarted, cycle + 1);
        EXPECT_LT(start + from - restarted, 2.0) << "restart " << cycle + 1;
        EXPECT_TRUE(game->Running());
    }
    server_.Kill();
    x_.RequestClose(w);
    EXPECT_EQ(game->WaitExit(1.0).value_or(-1), 0) << "with the server gone during the close";
}

// Twenty restarts: no crash, the music back after each, and the resident
// size flat across them.
TEST_P(SoundServerTest, TwentyRestartsLeaveTheMusicBackAndTheMemoryFlat) {
    auto game = StartGame();
    XWindow w = x_.WaitForWindow(GameTitle, 10.0, game->Pid());
    ASSERT_NE(w, 0u) << game->Stderr();
    long early = 0;
    SleepSeconds(0.5);
    for (int cycle = 1; cycle <= 20; ++cycle) {
        server_.Kill();
        SleepSeconds(0.3);
        ASSERT_EQ(server_.Start(), "");
        ASSERT_GE(MusicBackWithin(2.0), 0) << "no music after restart " << cycle;
        ASSERT_TRUE(game->Running()) << game->Stderr();
        if (cycle == 4)
            early = ResidentKb(game->Pid());
    }
    long late = ResidentKb(game->Pid());
    std::printf("resident size after restart 4: %ld kB, after 20: %ld kB\n", early, late);
    EXPECT_LT(late - early, 4096) << "the resident size grows with the restarts";
    x_.RequestClose(w);
    EXPECT_EQ(game->WaitExit(2.0).value_or(-1), 0);
}

// A server that stops answering for 10 s during play holds up neither the
// picture nor the game; the music is back once it answers, and a close
// while it is stopped ends the game within a second.
TEST_P(SoundServerTest, AServerStoppedDuringPlayHoldsUpNothing) {
    auto game = StartGame();
    XWindow w = x_.WaitForWindow(GameTitle, 10.0, game->Pid());
    ASSERT_NE(w, 0u) << game->Stderr();
    SleepSeconds(0.5);
    server_.Stop();
    Picture last = x_.Capture(w);
    for (int second = 0; second < 10; ++second) {
        SleepSeconds(1.0);
        Picture now = x_.Capture(w);
        EXPECT_NE(now.Pixels, last.Pixels)
            << "the picture stood still " << second + 1 << " s into the stop";
        last = std::move(now);
    }
    server_.Continue();
    EXPECT_GE(MusicBackWithin(2.0), 0) << "no music once the server answered again";
    server_.Stop();
    x_.RequestClose(w);
    EXPECT_EQ(game->WaitExit(1.0).value_or(-1), 0) << "with the server stopped during the close";
}

// The music comes back where it would be had it played on, within 0.1 s,
// after a restart of the server and after a stop of 3 s, whether the sink's
// monitor is read from the moment the server answers or only 2.5 s later; and
// the note the server went away in (it ended meanwhile) is not left sounding.
TEST_P(SoundServerTest, TheMusicComesBackAtItsPlace) {
    std::string copy = MakeGameCopy("marker-tune");
    WriteFile(copy + "/data/music/music.mid", MarkerTune());
    auto game = StartGame({}, copy + "/vorlane");
    XWindow w = x_.WaitForWindow(GameTitle, 10.0, game->Pid());
    ASSERT_NE(w, 0u) << game->Stderr();
    SleepSeconds(1.0);
    struct Case {
        const char* Name;
        bool Restart;  // or a stop
        double Unread; // seconds from the server's answer to the recording
    } cases[] = {
        {"restart, read at once", true, 0.0},
        {"restart, read 2.5 s later", true, 2.5},
        {"stop, read at once", false, 0.0},
        {"stop, read 2.5 s later", false, 2.5},
    };
    // A recording's samples are placed back from the moment it was ended, and
    // it lasts its time from its first samples: a recorder may take seconds
    // to start on a server just restarted.
    for (const Case& c : cases) {
        double ended = 0;
        Stereo rec = server_.RecordHeard(3.2, ended);
        double started = ended - static_cast<double>(rec.size() / 2) / Rate;
        Place before = PlaceOf(rec, started);
        ASSERT_GE(before.Onsets, 2) << c.Name << ": the tune is not heard before";
        double quietBefore = LoudestSilence(rec, started, before);
        // Away while a note sounds, a quarter of a second into it.
        double wait = 0.25 - (Seconds() - before.Start);
        SleepSeconds(wait - std::floor(wait));
        if (c.Restart) {
            server_.Kill();
            SleepSeconds(0.7);
            ASSERT_EQ(server_.Start(), "");
        } else {
            server_.Stop();
            SleepSeconds(3.0);
            server_.Continue();
        }
        SleepSeconds(c.Unread);
        rec = server_.RecordHeard(4.5, ended);
        started = ended - static_cast<double>(rec.size() / 2) / Rate;
        Place after = PlaceOf(rec, started);
        ASSERT_GE(after.Onsets, 2) << c.Name << ": the tune is not heard after";
        double off = after.Start - before.Start;
        off -= MarkerSeconds * std::round(off / MarkerSeconds);
        double quietAfter = LoudestSilence(rec, started, after);
        std::printf("%s: %+.3f s from continuous play (onsets %d, %d; spread %.3f, %.3f s); "
                    "loudest silence %.3f before, %.3f after, of a note's level\n",
                    c.Name, off, before.Onsets, after.Onsets, before.Spread, after.Spread,
                    quietBefore, quietAfter);
        EXPECT_LT(std::abs(off), 0.1)
            << c.Name << "; onsets before" << before.Readings << ", after" << after.Readings;
        EXPECT_LT(quietAfter, std::max(0.1, 2 * quietBefore))
            << c.Name << ": a note left on;" << after.Readings;
        ASSERT_TRUE(game->Running()) << game->Stderr();
    }
    x_.RequestClose(w);
    EXPECT_EQ(game->WaitExit(2.0).value_or(-1), 0);
    fs::remove_all(copy);
}

INSTANTIATE_TEST_SUITE_P(Servers, SoundServerTest,
                         ::testing::Values(Server::PulseAudio, Server::PipeWire), ServerName);

// A server that takes the connection and never answers (PulseAudio
// stopped, PipeWire without a session manager) holds the start up for at
// most a second: the window shows within 2 s, the game goes on meanwhile,
// and the music starts once the server answers. A signal at any moment ends
// the program.
class SilentServerTest : public SoundServerTest {
  protected:
    void SetUp() override {
        sessionManager_ = false;
        SoundServerTest::SetUp();
        if (GetParam() == Server::PulseAudio)
            server_.Stop();
    }
    void Answer() {
        if (GetParam() == Server::PulseAudio)
            server_.Continue();
        else
            ASSERT_EQ(server_.StartSessionManager(), "");
    }
};

TEST_P(SilentServerTest, TheWindowShowsWithin2sAndTheMusicOnceItAnswers) {
    double t0 = Seconds();
    auto game = StartGame();
    XWindow w = x_.WaitForWindow(GameTitle, 5.0, game->Pid());
    ASSERT_NE(w, 0u) << game->Stderr();
    std::printf("window shown %.2f s after the start\n", Seconds() - t0);
    EXPECT_LT(Seconds() - t0, 2.0);
    EXPECT_EQ(x_.FindWindow("vorlane", true, 0), 0u) << "a message box";
    Picture last = x_.Capture(w);
    for (int step = 1; step <= 4; ++step) {
        SleepSeconds(0.5);
        Picture now = x_.Capture(w);
        EXPECT_TRUE(now.Pixels != last.Pixels)
            << "the picture stood still " << step * 0.5 << " s into the wait for the server";
        last = std::move(now);
    }
    Answer();
    double answered = Seconds(), start = 0;
    std::vector<double> env = Envelope(server_.Record(3.0, &start));
    double from = MusicFrom(env);
    ASSERT_GE(from, 0) << "no music once the server answered";
    std::printf("music %.2f s after the server answered\n", start + from - answered);
    EXPECT_LT(start + from - answered, 2.0);
    kill(game->Pid(), SIGTERM);
    EXPECT_EQ(game->WaitExit(1.0).value_or(-1), 0) << "SIGTERM during play";
}

// SIGTERM or SIGINT while the start waits for the server: the program ends
// as it does during play, at its first look at its events (or, before SDL
// has taken the signal, by it).
TEST_P(SilentServerTest, ASignalWhileTheStartWaitsEndsTheProgram) {
    for (int signal : {SIGTERM, SIGINT}) {
        auto game = StartGame();
        SleepSeconds(0.3);
        kill(game->Pid(), signal);
        auto status = game->WaitExit(2.5);
        ASSERT_TRUE(status.has_value()) << "still running 2.5 s after signal " << signal;
        EXPECT_TRUE(*status == 0 || *status == 128 + signal)
            << "signal " << signal << ": status " << *status << " " << game->Stderr();
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, SilentServerTest,
                         ::testing::Values(Server::PulseAudio, Server::PipeWire), ServerName);

// With no sound server and no sound card, SDL's drivers all fail (ALSA's
// last): the music message is the only thing written, and once it is
// dismissed the game plays silently and ends on SIGTERM as during play.
TEST(NoSoundServer, OnlyTheMusicMessageIsWrittenAndTheGamePlaysOn) {
    XSession x;
    if (!x.Ok())
        GTEST_SKIP() << "no X display";
    // No server to find or to start: the runtime directory is the game's own.
    // No driver chosen either, by SDL 2's name or SDL 3's, which sdl2-compat
    // copies the first to in this process's environment.
    GameProcess game(BinaryDir() + "/vorlane",
                     {"HOME=/proc/self/net", "PULSE_SERVER=unix:/nonexistent/native"},
                     {"SDL_AUDIODRIVER", "SDL_AUDIO_DRIVER"});
    XWindow box = 0;
    ASSERT_TRUE(WaitUntil([&] { return (box = x.FindWindow("vorlane", true, 0)) != 0; }, 10.0))
        << game.Stderr();
    EXPECT_EQ(game.Stderr(), "vorlane: Unknown error has occured. Music is disabled.\n");
    SleepSeconds(0.2);
    x.Focus(box);
    x.Tap("Return");
    XWindow w = x.WaitForWindow(GameTitle, 5.0, game.Pid());
    ASSERT_NE(w, 0u) << "no game after the music message";
    SleepSeconds(0.3);
    kill(game.Pid(), SIGTERM);
    EXPECT_EQ(game.WaitExit(1.0).value_or(-1), 0);
}

} // namespace
