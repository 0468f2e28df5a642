// The hand-over of frames to the presentation thread, and how long a waiting
// thread spins before it sleeps.
#include "pfPresent.h"
#include "pfWait.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr int64_t Us = 1000;

struct History {
    int Cpus;
    int64_t WakeNs;              // one sleep that took this long to wake; 0: none
    std::vector<int64_t> WaitUs; // then these waits, oldest first
};

WaitHistory Make(const History& h) {
    WaitHistory w;
    w.Cpus = h.Cpus;
    if (h.WakeNs > 0)
        NoteWait(w, 1000 * Us, h.WakeNs);
    for (int64_t us : h.WaitUs)
        NoteWait(w, us * Us, -1);
    return w;
}

std::vector<int64_t> Times(int n, int64_t us) {
    return std::vector<int64_t>(static_cast<size_t>(n), us);
}

std::vector<int64_t> Then(std::vector<int64_t> a, const std::vector<int64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

cpu_set_t Affinity() {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    return set;
}

// The first n CPUs of the affinity set (all of them when it has fewer).
cpu_set_t FirstCpus(int n) {
    cpu_set_t all = Affinity(), some;
    CPU_ZERO(&some);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < n; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &some);
            ++taken;
        }
    return some;
}

} // namespace

TEST(WaitTest, SpinsOnlyWhereRecentWaitsShowThatItPays) {
    struct Case {
        const char* what;
        History history;
        int64_t expected; // the spin limit; -1: spins, up to a bound of its own
    };
    const Case cases[] = {
        {"one CPU: the other thread runs only once this one sleeps", {1, 40 * Us, Times(8, 1)}, 0},
        {"short waits: up to a wake-up's time", {4, 10 * Us, Times(8, 1)}, 10 * Us},
        {"slow wake-ups: a bounded spin", {2, 2000 * Us, Times(8, 5)}, -1},
        {"before any sleep, nothing says a spin pays", {4, 0, Times(8, 1)}, 0},
        {"no waits yet", {4, 10 * Us, {}}, 0},
        {"waits longer than a wake-up", {4, 10 * Us, Times(8, 300)}, 0},
        {"three of four caught", {4, 10 * Us, Then(Times(6, 1), Times(2, 300))}, 10 * Us},
        {"fewer caught", {4, 10 * Us, Then(Times(5, 1), Times(3, 300))}, 0},
        {"long waits of the past are forgotten",
         {4, 10 * Us, Then(Times(8, 300), Times(8, 1))},
         10 * Us},
        {"a turn to long waits shows within a few",
         {4, 10 * Us, Then(Times(8, 1), Times(3, 300))},
         0},
    };
    for (const Case& c : cases) {
        const int64_t limit = SpinLimitNs(Make(c.history));
        if (c.expected >= 0) {
            EXPECT_EQ(limit, c.expected) << c.what;
        } else {
            EXPECT_GT(limit, 5 * Us) << c.what;
            EXPECT_LE(limit, 100 * Us) << c.what;
        }
    }
}

TEST(WaitTest, CountsTheCpusOfTheAffinitySet) {
    const cpu_set_t all = Affinity();
    EXPECT_EQ(AvailableCpus(), CPU_COUNT(&all));
    int one = 0;
    std::thread pinned([&] {
        cpu_set_t first = FirstCpus(1);
        ASSERT_EQ(sched_setaffinity(0, sizeof first, &first), 0);
        one = AvailableCpus();
    });
    pinned.join();
    EXPECT_EQ(one, 1);
}

// SDL's display-less driver, made to save every frame it shows as a numbered
// image in the working directory, which is a fresh one.
class PresentTest : public ::testing::Test {
  protected:
    static constexpr int W = 8, H = 4;
    SDL_Window* Window = nullptr;
    fs::path Dir, Home;

    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_VIDEO_DUMMY_SAVE_FRAMES", "1", 1);
        char dir[] = "/tmp/vorlane-present-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        Dir = dir;
        Home = fs::current_path();
        fs::current_path(Dir);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        Window = SDL_CreateWindow("present", 0, 0, W, H, SDL_WINDOW_HIDDEN);
        ASSERT_NE(Window, nullptr) << SDL_GetError();
        // One frame shown straight away tells whether this SDL saves them.
        SDL_GetWindowSurface(Window);
        SDL_UpdateWindowSurface(Window);
        if (Shown().empty())
            GTEST_SKIP() << "this SDL's dummy video driver does not save the frames it shows";
        Clear();
    }
    void TearDown() override {
        EndPresentation();
        if (Window)
            SDL_DestroyWindow(Window);
        SDL_Quit(); // also frees the hints that presenting sets
        unsetenv("SDL_VIDEO_DUMMY_SAVE_FRAMES");
        fs::current_path(Home);
        fs::remove_all(Dir);
    }

    // The saved frames in the order shown (their names count up).
    std::vector<fs::path> Shown() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(Dir))
            files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files;
    }
    void Clear() const {
        for (const fs::path& f : Shown())
            fs::remove(f);
    }

    // The colours of a saved frame's pixels, one entry per distinct colour.
    static std::vector<uint32_t> Colours(const fs::path& file) {
        std::vector<uint32_t> colours;
        SDL_Surface* loaded = SDL_LoadBMP(file.c_str());
        if (!loaded)
            return colours;
        SDL_Surface* s = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGB888, 0);
        SDL_FreeSurface(loaded);
        for (int y = 0; y < s->h; ++y)
            for (int x = 0; x < s->w; ++x) {
                uint32_t c = static_cast<const uint32_t*>(s->pixels)[y * s->pitch / 4 + x];
                c &= 0xFFFFFF;
                if (std::find(colours.begin(), colours.end(), c) == colours.end())
                    colours.push_back(c);
            }
        SDL_FreeSurface(s);
        return colours;
    }
};

// Frames of one colour each, presented from a thread pinned to one CPU, to
// two and to all, with and without busy threads beside it on the same CPUs
// (more runnable threads than CPUs, which preempt it anywhere), each pause
// between frames drawn from a fixed seed: nothing, a yield, a sleep or a busy
// stretch, so that the game's thread finds the presentation thread sometimes
// busy and sometimes asleep. Every frame must be shown once, whole and in
// order, and the hand-over must never hang.
TEST_F(PresentTest, EveryFrameIsShownOnceWholeAndInOrderUnderAnyScheduling) {
    constexpr int Frames = 1000;
    auto colour = [](int frame) {
        return (0x400000u + static_cast<uint32_t>(frame) * 0x10203u) & 0xFFFFFFu;
    };
    struct Case {
        int Cpus, Hogs;
    };
    for (const Case c : {Case{1, 0}, Case{1, 1}, Case{2, 0}, Case{2, 3}, Case{CPU_SETSIZE, 0}}) {
        const int cpus = c.Cpus;
        SCOPED_TRACE((cpus == CPU_SETSIZE ? "all CPUs" : std::to_string(cpus) + " CPU(s)") + ", " +
                     std::to_string(c.Hogs) + " busy thread(s) beside");
        EndPresentation(); // the next frame starts the thread on the new affinity
        std::atomic<int> presented{0};
        std::atomic<bool> stop{false};
        std::mutex m;
        std::condition_variable done;
        bool finished = false;
        std::vector<std::thread> hogs;
        for (int h = 0; h < c.Hogs; ++h)
            hogs.emplace_back([&] {
                cpu_set_t set = FirstCpus(cpus);
                sched_setaffinity(0, sizeof set, &set);
                while (!stop)
                    ;
            });
        std::thread game([&] {
            cpu_set_t set = FirstCpus(cpus);
            sched_setaffinity(0, sizeof set, &set);
            std::mt19937 pauses(static_cast<unsigned>(cpus * 8 + c.Hogs));
            std::vector<uint32_t> frame(W * H);
            for (int i = 0; i < Frames; ++i) {
                std::fill(frame.begin(), frame.end(), colour(i));
                EXPECT_TRUE(PresentFrame(Window, frame.data(), W, H));
                presented = i + 1;
                const auto kind = pauses() % 6, length = pauses() % 300;
                if (kind == 1)
                    std::this_thread::yield();
                else if (kind == 2)
                    std::this_thread::sleep_for(std::chrono::microseconds(length));
                else if (kind == 3)
                    for (auto end =
                             std::chrono::steady_clock::now() + std::chrono::microseconds(length);
                         std::chrono::steady_clock::now() < end;)
                        ;
            }
            FinishPresentation();
            EndPresentation();
            std::lock_guard<std::mutex> lock(m);
            finished = true;
            done.notify_all();
        });
        {
            std::unique_lock<std::mutex> lock(m);
            if (!done.wait_for(lock, std::chrono::seconds(120), [&] { return finished; })) {
                std::fprintf(stderr, "the hand-over hung after frame %d\n", presented.load());
                std::abort();
            }
        }
        game.join();
        stop = true;
        for (std::thread& h : hogs)
            h.join();
        const std::vector<fs::path> shown = Shown();
        ASSERT_EQ(shown.size(), static_cast<size_t>(Frames));
        for (int i = 0; i < Frames; ++i)
            ASSERT_EQ(Colours(shown[static_cast<size_t>(i)]), std::vector<uint32_t>{colour(i)})
                << "frame " << i << " in " << shown[static_cast<size_t>(i)];
        Clear();
    }
}
