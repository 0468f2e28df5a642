// The music's costs, with each installed SoundFont:
//  - BM_RenderTune: the real-time factor of rendering the game tune offline
//    (from creating the synthesizer to the last sample), beside FluidSynth's
//    own player (`fluidsynth -F out.wav -ni font file`, from Debian's
//    fluidsynth package; -1 without it) on the same file, run in turn with it;
//    with the render's peak and RMS level.
//  - BM_GameStart: the whole game started as a separate process with that
//    SoundFont: the time from its start to its first frame beside a bare SDL
//    program's in the same X server (started in turn with it), the peak
//    memory (VmHWM) after 6 s of play, the worst audio callback of the first
//    10 s as a fraction of the callback's period, how long after the first
//    frame the music is heard, and how long the close takes.
// This program is also the processes it starts: `--game FONT T0` runs the
// game's start-up, loop and clean-up with FONT, `--bare-window T0` a bare SDL
// window, each printing its figures (T0: the starter's CLOCK_MONOTONIC in ns).
#include "frmMain.h"
#include "modD3D8.h"
#include "modMain.h"
#include "modMusic.h"
#include "pfAudioOutputTesting.h"
#include "pfDirectMusic.h"
#include "pfDirectMusicTesting.h"
#include "pfSystem.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

const double PlaySeconds = 10;
const double MemoryAtSeconds = 6;

double Monotonic() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

long long MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

double SinceStart(const char* t0) {
    return Monotonic() - static_cast<double>(std::stoll(t0)) * 1e-9;
}

double MemoryPeakMb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

std::vector<std::string> SoundFonts() {
    namespace fs = std::filesystem;
    std::set<std::string> found;
    for (const char* folder :
         {"/usr/share/sounds/sf2", "/usr/share/sounds/sf3", "/usr/share/soundfonts"}) {
        std::error_code ec;
        for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
            std::string ext = e.path().extension().string();
            fs::path real = fs::canonical(e.path(), ec);
            if ((ext == ".sf2" || ext == ".sf3") && !ec && fs::is_regular_file(real))
                found.insert(real.string());
        }
    }
    return {found.begin(), found.end()};
}

// ---- The processes this program starts ----

// The audio callbacks of the first seconds of play: the worst one, and when
// the first one that is not silent ended.
std::atomic<double> WorstCallback{0};
std::atomic<double> CallbackPeriod{0};
std::atomic<double> FirstSound{0};
double PlayStart = 0;

void TimeCallback(const float* samples, size_t frames, double seconds) {
    double now = Monotonic();
    if (now - PlayStart > PlaySeconds)
        return;
    WorstCallback = std::max(WorstCallback.load(), seconds);
    CallbackPeriod = static_cast<double>(frames) / 44100.0;
    if (FirstSound == 0 &&
        std::any_of(samples, samples + 2 * frames, [](float v) { return std::fabs(v) > 1e-4f; }))
        FirstSound = now;
}

// The game's own start-up (as Main runs it), then its loop for a while, then
// its clean-up, as when the window is closed.
int RunGame(const char* font, const char* t0) {
    DirectMusicTest().SoundFont = font;
    SetAudioCallbackDone(TimeCallback);
    PlayStart = Monotonic();
    ReadMusicAhead(); // as the entry point does
    ReadGraphicsAhead();
    TitleScreen = VbTrue;
    InitD3D();
    InitMusic();
    PlayMusic("music.mid");
    PlacePlayerAtStart();
    frmMain_Show();
    Running = VbTrue;
    LoopState state{};
    GameLoopPass(state);
    double firstFrame = SinceStart(t0);
    double shown = Monotonic();
    double memory = 0;
    while (Monotonic() - shown < PlaySeconds) {
        GameLoopPass(state);
        if (memory == 0 && Monotonic() - shown >= MemoryAtSeconds)
            memory = MemoryPeakMb();
    }
    double closing = Monotonic();
    Running = VbFalse;
    StopMusic();
    ReleaseD3D();
    ReleaseMusic();
    std::printf("first_frame %.4f\nmemory_mb %.1f\nworst_callback %.5f\nperiod %.5f\n"
                "music_after_first_frame %.4f\nclose %.4f\n",
                firstFrame, memory, WorstCallback.load(), CallbackPeriod.load(),
                FirstSound == 0 ? -1.0 : FirstSound - shown, Monotonic() - closing);
    return 0;
}

// A bare SDL program: a window of the game's size, shown with one frame put
// on it the way the game's device does, without an OpenGL stack.
int RunBareWindow(const char* t0) {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return 1;
    SDL_Window* w = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640,
                                     480, SDL_WINDOW_HIDDEN);
    if (!w)
        return 1;
    SDL_ShowWindow(w);
    SDL_Surface* surface = SDL_GetWindowSurface(w);
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    SDL_UpdateWindowSurface(w);
    SDL_PumpEvents();
    double firstFrame = SinceStart(t0);
    std::printf("first_frame %.4f\n", firstFrame);
    SDL_DestroyWindow(w);
    SDL_Quit();
    return 0;
}

// ---- Starting them ----

// Runs a program and returns what it printed as name/value pairs.
std::map<std::string, double> Run(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while (!failed && (n = read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    if (!failed)
        waitpid(pid, &status, 0);
    std::map<std::string, double> values;
    std::istringstream lines(text);
    std::string name;
    double value;
    while (lines >> name >> value)
        values[name] = value;
    if (failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        values["failed"] = 1;
    return values;
}

std::string Self() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double RunSeconds(const std::vector<std::string>& args) {
    double start = Monotonic();
    std::map<std::string, double> result = Run(args);
    return result.count("failed") ? -1 : Monotonic() - start;
}

void BM_GameStart(benchmark::State& state, std::string font) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no X display");
        return;
    }
    std::vector<double> bare, game, memory, worst, music, close;
    double period = 0;
    for (auto _ : state) {
        for (int run = 0; run < 3; ++run) {
            auto b = Run({Self(), "--bare-window", std::to_string(MonotonicNs())});
            auto g = Run({Self(), "--game", font, std::to_string(MonotonicNs())});
            if (b.count("failed") || g.count("failed")) {
                state.SkipWithError("a run failed");
                return;
            }
            bare.push_back(b["first_frame"]);
            game.push_back(g["first_frame"]);
            memory.push_back(g["memory_mb"]);
            worst.push_back(g["worst_callback"]);
            music.push_back(g["music_after_first_frame"]);
            close.push_back(g["close"]);
            period = g["period"];
        }
    }
    state.counters["bare_first_frame_ms"] = Median(bare) * 1000;
    state.counters["game_first_frame_ms"] = Median(game) * 1000;
    std::vector<double> ratios;
    for (size_t i = 0; i < bare.size(); ++i)
        ratios.push_back(game[i] / bare[i]);
    state.counters["first_frame_ratio"] = Median(ratios);
    state.counters["peak_memory_mb"] = Median(memory);
    state.counters["worst_callback_of_period"] =
        period > 0 ? *std::max_element(worst.begin(), worst.end()) / period : -1;
    state.counters["music_after_first_frame_ms"] = Median(music) * 1000;
    state.counters["close_ms"] = *std::max_element(close.begin(), close.end()) * 1000;
}

// The game tune once through, offline, from a new performance; returns the
// audio's length and fills `out`.
double RenderTune(const std::string& font, std::vector<float>& out) {
    DirectMusicTest().SoundFont = font;
    DirectMusicLoader8Ref loader;
    CreateDirectMusicLoader(loader);
    loader->SetSearchDirectory(std::string(VORLANE_SOURCE_DIR) + "/data/music");
    DirectMusicSegment8Ref segment;
    if (loader->LoadSegment("music.mid", segment) < 0)
        return -1;
    DirectMusicPerformance8Ref perf;
    CreateDirectMusicPerformance(perf);
    if (perf->InitAudioOffline(44100) < 0)
        return -1;
    perf->SetMasterVolume(1200);
    segment->SetRepeats(0);
    perf->PlaySegmentEx(segment, DMUS_SEGF_DEFAULT, 0);
    size_t frames = static_cast<size_t>(segment->LengthSeconds() * 44100);
    out.assign(2 * frames, 0.0f);
    perf->RenderOffline(out.data(), frames);
    DirectMusicTest().SoundFont.clear();
    return segment->LengthSeconds();
}

void BM_RenderTune(benchmark::State& state, std::string font) {
    std::string player = "/usr/bin/fluidsynth";
    std::string midi = std::string(VORLANE_SOURCE_DIR) + "/data/music/music.mid";
    std::string wav = (std::filesystem::temp_directory_path() /
                       ("bench_music_" + std::to_string(getpid()) + ".wav"))
                          .string();
    std::vector<float> out;
    std::vector<double> ours, theirs;
    double audio = 0;
    for (auto _ : state) {
        double start = Monotonic();
        audio = RenderTune(font, out);
        if (audio < 0) {
            state.SkipWithError("the tune does not render");
            return;
        }
        ours.push_back(audio / (Monotonic() - start));
        if (access(player.c_str(), X_OK) == 0) {
            double seconds = RunSeconds({player, "-q", "-F", wav, "-ni", font, midi});
            if (seconds > 0)
                theirs.push_back(audio / seconds);
        }
    }
    std::filesystem::remove(wav);
    double peak = 0, sum = 0;
    for (float v : out) {
        peak = std::max(peak, double{std::fabs(v)});
        sum += double{v} * v;
    }
    state.counters["realtime_factor"] = Median(ours);
    state.counters["fluidsynth_player_realtime_factor"] = theirs.empty() ? -1 : Median(theirs);
    state.counters["tune_seconds"] = audio;
    state.counters["peak"] = peak;
    state.counters["rms"] = std::sqrt(sum / static_cast<double>(std::max<size_t>(out.size(), 1)));
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--game") == 0)
        return RunGame(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "--bare-window") == 0)
        return RunBareWindow(argv[2]);
    for (const std::string& font : SoundFonts()) {
        std::string name = std::filesystem::path(font).stem().string();
        benchmark::RegisterBenchmark(("BM_RenderTune/" + name).c_str(), BM_RenderTune, font)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
        benchmark::RegisterBenchmark(("BM_GameStart/" + name).c_str(), BM_GameStart, font)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
