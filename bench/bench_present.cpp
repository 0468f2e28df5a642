// Frames per second of the game's full loop pass on the real device and
// window, beside a bare loop that only copies a 640 x 480 frame into the
// window surface, shows it and processes the window's messages. Both run in
// the X server that DISPLAY names, alternated in short slots within one run,
// so that the load of a shared machine falls on both alike; the ratio is the
// median of the ratios of neighbouring slots. Scenes: the title screen and a
// busy play field, with the music off and then on. With --size the window is
// first resized to W x H, as a window manager may, and the frame is scaled
// over it (SDL_FRAMEBUFFER_ACCELERATION=1 or a renderer's name sends it
// through an SDL renderer instead of the window surface).
//
// With --mode, one loop runs alone for a number of seconds on one scene,
// music on, and one line tells its frames, its time and the CPU seconds
// (user and system, from /proc/PID/stat) that this process and, given its
// process id, the display server (the X server, or a Wayland compositor)
// spent meanwhile; scripts/bench-pinned runs it so. With --low-power the
// game's loop runs as `vorlane --low-power` does; with --minimised its window
// is marked minimised first, as a window manager does on X11; with --paused
// the game is paused, as P pauses it.
//
//   bench_present [--slot-ms=N] [--rounds=N] [--size=WxH] [--csv]
//   bench_present --mode=game|bare --scene=title|play [--seconds=S] [--xserver-pid=PID]
//                 [--low-power] [--minimised] [--paused]
#include "frmMain.h"
#include "modD3D8.h"
#include "modMain.h"
#include "modMusic.h"
#include "modUDT.h"
#if __has_include("pfPresent.h")
#include "pfPresent.h"
#else
void FinishPresentation() {} // builds that show each frame before Present returns
#endif
#if __has_include("pfMessageBoxTesting.h")
#include "pfMessageBoxTesting.h"
#endif
#include "pfWindow.h" // and, in builds before the message box had a module, its test hook

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

// Builds from before --low-power lack it; the bench then runs them flat out.
void SetLowPower(bool on) __attribute__((weak));
// Builds from before the pause lack it; likewise.
void TogglePause(bool (*allowed)()) __attribute__((weak));

namespace {

using Clock = std::chrono::steady_clock;
constexpr int W = 640, H = 480;
constexpr size_t PageBytes = 4096;

struct World {
    VbBool Title;
    PlayerShip Ship;
    int32_t Frame;
    decltype(Stars) StarPool;
    decltype(Enemies) EnemyPool;
    decltype(Bullets) BulletPool;
};

World Snapshot() {
    return {TitleScreen, Player, PlayerFrame, Stars, Enemies, Bullets};
}

void Restore(const World& w) {
    TitleScreen = w.Title;
    Player = w.Ship;
    PlayerFrame = w.Frame;
    Stars = w.StarPool;
    Enemies = w.EnemyPool;
    Bullets = w.BulletPool;
}

// The busy play field of bench_render: 200 stars, 5 enemies and 200 bullets.
World BusyPlay() {
    for (int i = 1; i <= 200; ++i) {
        uint8_t size = static_cast<uint8_t>(1 + i % 3);
        Stars(i) = {(i * 37) % W, (i * 53) % H, 3 * size, VbTrue, size};
    }
    Player = {288, 380};
    for (int i = 1; i <= 5; ++i)
        Enemies(i) = {40 + 110 * (i - 1), 40 + 30 * i, 0, VbTrue, 1, 1};
    for (int i = 1; i <= 200; ++i)
        Bullets(i) = {(i * 29) % W, (i * 17) % H, static_cast<uint8_t>(1 + i % 2), VbTrue, 5};
    TitleScreen = VbFalse;
    Score = 123;
    return Snapshot();
}

// The title screen with a final score, the stars in view.
World Title() {
    for (int i = 1; i <= 200; ++i) {
        uint8_t size = static_cast<uint8_t>(1 + i % 3);
        Stars(i) = {(i * 37) % W, (i * 53) % H, 3 * size, VbTrue, size};
    }
    Enemies.Clear();
    Bullets.Clear();
    TitleScreen = VbTrue;
    FinalScore = 123;
    return Snapshot();
}

// The bare loop's frame, page-aligned like the window surface it goes to.
struct BareFrame {
    uint32_t* Pixels = nullptr;
    BareFrame() {
        Pixels = static_cast<uint32_t*>(std::aligned_alloc(PageBytes, size_t{W} * H * 4));
        for (int i = 0; i < W * H; ++i)
            Pixels[i] = static_cast<uint32_t>(i) * 2654435761u;
    }
    ~BareFrame() { std::free(Pixels); }
};

// One slot of the bare loop; returns the frames shown.
long BareSlot(SDL_Window* window, const BareFrame& frame, Clock::duration length) {
    long frames = 0;
    Clock::time_point end = Clock::now() + length;
    while (Clock::now() < end) {
        SDL_Surface* s = SDL_GetWindowSurface(window);
        if (!s)
            return frames;
        for (int y = 0; y < H; ++y)
            std::memcpy(static_cast<char*>(s->pixels) + static_cast<size_t>(y) * s->pitch,
                        frame.Pixels + y * W, W * 4);
        SDL_UpdateWindowSurface(window);
        DoEvents();
        ++frames;
    }
    return frames;
}

// One slot of the game's own loop passes on the given scene.
long GameSlot(LoopState& state, const World& scene, Clock::duration length) {
    long frames = 0;
    Clock::time_point end = Clock::now() + length;
    while (Clock::now() < end && Running) {
        Restore(scene);
        GameLoopPass(state);
        ++frames;
    }
    FinishPresentation(); // the last frame shown before the bare loop takes the window
    return frames;
}

// CPU seconds (user and system) a process has spent so far; 0 when its
// /proc/PID/stat cannot be read.
double CpuSeconds(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t end = stat.rfind(')'); // the command name may hold spaces
    if (end == std::string::npos)
        return 0;
    // After the name: state, then fields 4 to 13, then utime and stime.
    const char* p = stat.c_str() + end + 2;
    char* next = nullptr;
    for (int field = 3; field < 14; ++field) {
        while (*p && *p != ' ')
            ++p;
        ++p;
    }
    double ticks = std::strtod(p, &next);
    ticks += std::strtod(next, nullptr);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Options {
    int SlotMs = 40;
    int Rounds = 50;
    bool Csv = false;  // scene,bare_fps,game_fps,ratio lines instead of a table
    std::string Mode;  // "game" or "bare": one loop alone
    bool Play = false; // the scene of that loop
    double Seconds = 6;
    long XServerPid = 0;
    int Width = 0, Height = 0; // the window's size; 0: the frame's own
    bool LowPower = false;
    bool Minimised = false;
    bool Paused = false;
};

Options ParseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--slot-ms=", 0) == 0)
            o.SlotMs = std::max(10, std::atoi(a.c_str() + 10));
        else if (a.rfind("--rounds=", 0) == 0)
            o.Rounds = std::max(1, std::atoi(a.c_str() + 9));
        else if (a.rfind("--size=", 0) == 0)
            std::sscanf(a.c_str() + 7, "%dx%d", &o.Width, &o.Height);
        else if (a == "--csv")
            o.Csv = true;
        else if (a.rfind("--mode=", 0) == 0)
            o.Mode = a.substr(7);
        else if (a.rfind("--scene=", 0) == 0)
            o.Play = a.substr(8) == "play";
        else if (a.rfind("--seconds=", 0) == 0)
            o.Seconds = std::max(0.1, std::atof(a.c_str() + 10));
        else if (a == "--low-power")
            o.LowPower = true;
        else if (a == "--minimised")
            o.Minimised = true;
        else if (a == "--paused")
            o.Paused = true;
        else if (a.rfind("--xserver-pid=", 0) == 0)
            o.XServerPid = std::atol(a.c_str() + 14);
    }
    return o;
}

// Marks the window minimised in its window-manager state, as a window
// manager does on X11, and waits until the game has heard of it.
void MarkMinimised(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
        std::fprintf(stderr, "bench_present: --minimised needs an X11 window\n");
        std::exit(2);
    }
    Display* dpy = info.info.x11.display;
    Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
    Atom hidden = XInternAtom(dpy, "_NET_WM_STATE_HIDDEN", False);
    XChangeProperty(dpy, info.info.x11.window, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&hidden), 1);
    XSync(dpy, False);
    for (int i = 0; i < 100 && !(SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED); ++i) {
        SDL_Delay(10);
        DoEvents();
    }
}

// One loop alone on one scene, music on: prints
// mode,scene,frames,seconds,cpu_s,xserver_cpu_s.
void RunAlone(const Options& o, SDL_Window* window, LoopState& state) {
    InitMusic();
    PlayMusic("music.mid");
    World scene = o.Play ? BusyPlay() : Title();
    BareFrame bare;
    const auto length =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.Seconds));
    if (o.LowPower && SetLowPower)
        SetLowPower(true);
    if (o.Minimised)
        MarkMinimised(window);
    if (o.Paused && TogglePause)
        TogglePause([] { return true; });
    // Settle into the loop before the measurement starts.
    if (o.Mode == "bare")
        BareSlot(window, bare, std::chrono::milliseconds(200));
    else
        GameSlot(state, scene, std::chrono::milliseconds(200));
    const double cpu0 = CpuSeconds(getpid());
    const double x0 = o.XServerPid ? CpuSeconds(o.XServerPid) : 0;
    const Clock::time_point t0 = Clock::now();
    long frames =
        o.Mode == "bare" ? BareSlot(window, bare, length) : GameSlot(state, scene, length);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = CpuSeconds(getpid()) - cpu0;
    const double x = o.XServerPid ? CpuSeconds(o.XServerPid) - x0 : 0;
    std::printf("%s,%s,%ld,%.3f,%.3f,%.3f\n", o.Mode.c_str(), o.Play ? "play" : "title", frames,
                seconds, cpu, x);
}

} // namespace

int main(int argc, char** argv) {
    Options options = ParseOptions(argc, argv);
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) {
        std::fprintf(stderr, "bench_present: no DISPLAY (scripts/bench starts an Xvfb)\n");
        return 2;
    }
    SetTestMessageBoxHook([](const std::string& text, MsgBoxStyle, const std::string& caption) {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    });
    // The game's start-up up to the loop, music after the silent scenes.
    TitleScreen = VbTrue;
    InitD3D();
    PlacePlayerAtStart();
    frmMain_Show();
    Running = VbTrue;
    SDL_Window* window = SDL_GetWindowFromID(static_cast<Uint32>(MainWindowHandle()));
    LoopState state{};
    if (options.Width > 0 && options.Height > 0)
        SDL_SetWindowSize(window, options.Width, options.Height);
    // Let the window come up before anything is timed.
    for (int i = 0; i < 50; ++i)
        GameLoopPass(state);
    FinishPresentation();
    if (!options.Mode.empty()) {
        RunAlone(options, window, state);
        Running = VbFalse;
        StopMusic();
        ReleaseD3D();
        ReleaseMusic();
        return 0;
    }

    BareFrame bare;
    const auto slot = std::chrono::milliseconds(options.SlotMs);
    if (options.Csv)
        std::printf("scene,bare_fps,game_fps,ratio\n");
    else
        std::printf("%-24s %12s %12s %8s\n", "bench_present", "bare fps", "game fps", "ratio");
    for (bool music : {false, true}) {
        if (music) {
            InitMusic();
            PlayMusic("music.mid");
        }
        for (bool play : {false, true}) {
            World scene = play ? BusyPlay() : Title();
            // Slots in pairs, in turn bare first and game first; the ratio is
            // the median of the pairs' ratios, so that a busy spell of the
            // machine, which lands on one pair, does not move it.
            long bareFrames = 0, gameFrames = 0;
            Clock::duration bareTime{}, gameTime{};
            std::vector<double> ratios;
            auto rate = [](long frames, Clock::duration d) {
                return static_cast<double>(frames) / std::chrono::duration<double>(d).count();
            };
            for (int r = 0; r < options.Rounds && Running; ++r) {
                long b = 0, g = 0;
                Clock::duration bt{}, gt{};
                for (int k = 0; k < 2; ++k) {
                    Clock::time_point t0 = Clock::now();
                    if ((r + k) % 2 == 0) {
                        b = BareSlot(window, bare, slot);
                        bt = Clock::now() - t0;
                    } else {
                        g = GameSlot(state, scene, slot);
                        gt = Clock::now() - t0;
                    }
                }
                bareFrames += b;
                gameFrames += g;
                bareTime += bt;
                gameTime += gt;
                if (b > 0)
                    ratios.push_back(rate(g, gt) / rate(b, bt));
            }
            std::sort(ratios.begin(), ratios.end());
            double bareRate = rate(bareFrames, bareTime), gameRate = rate(gameFrames, gameTime);
            double ratio = ratios.empty() ? 0 : ratios[ratios.size() / 2];
            std::string name =
                std::string(play ? "play" : "title") + (music ? " (music on)" : " (music off)");
            std::printf(options.Csv ? "%s,%.0f,%.0f,%.3f\n" : "%-24s %12.0f %12.0f %8.2f\n",
                        name.c_str(), bareRate, gameRate, ratio);
            std::fflush(stdout);
        }
    }
    Running = VbFalse;
    StopMusic();
    ReleaseD3D();
    ReleaseMusic();
    return 0;
}
