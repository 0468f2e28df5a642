#include "pfPresent.h"

#include "pfSharedFrames.h"
#include "pfWait.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr uintptr_t PageBytes = 4096;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// The presentation thread and what it is asked to show. The game thread owns
// the window surface except while a frame is on its way (Pending); only then
// does the presentation thread touch it.
struct Presenter {
    std::mutex Lock;
    std::condition_variable Changed;
    std::thread Thread;
    std::atomic<SDL_Window*> Pending{nullptr};
    std::atomic<bool> Stopping{false};
    std::atomic<int64_t> ChangedAt{0}; // when Tell last changed the state
    size_t PageOffset = 0;

    ~Presenter() { Stop(); }

    // Waits until ready() holds: spinning first while this thread's recent
    // waits of this kind (one history per Ready type) show that it pays,
    // then asleep until told.
    template <typename Ready> void Await(Ready ready) {
        thread_local WaitHistory history;
        if (history.Waits % 1024 == 0) // the affinity set can change under a running game
            history.Cpus = AvailableCpus();
        const int64_t start = NowNs(), until = start + SpinLimitNs(history);
        bool slept = false;
        while (!ready()) {
            if (NowNs() >= until) {
                std::unique_lock<std::mutex> lock(Lock);
                slept = !ready();
                Changed.wait(lock, ready);
                break;
            }
            CpuRelax();
        }
        const int64_t changed = std::max(start, ChangedAt.load());
        NoteWait(history, changed - start, slept ? NowNs() - changed : -1);
    }

    // Changes the shared state under the lock, so a sleeper cannot miss it,
    // and notes when, so that a waiter learns how long its wait really was.
    template <typename Change> void Tell(Change change) {
        {
            std::lock_guard<std::mutex> lock(Lock);
            change();
            ChangedAt = NowNs();
        }
        Changed.notify_all();
    }

    void Run() {
        for (;;) {
            Await([this] { return Pending.load() || Stopping.load(); });
            SDL_Window* window = Pending.load();
            if (!window) {
                SDL_TLSCleanup(); // what SDL keeps for this thread, such as its error text
                return;
            }
            // A failure leaves the window's last picture; the next frame tries again.
            SDL_UpdateWindowSurface(window);
            Tell([this] { Pending = nullptr; });
        }
    }

    void WaitIdle() {
        Await([this] { return !Pending.load(); });
    }

    void Stop() {
        if (!Thread.joinable())
            return;
        Tell([this] { Stopping = true; });
        Thread.join();
        Stopping = false;
    }
};

Presenter& ThePresenter() {
    static Presenter presenter;
    return presenter;
}

// Copies one row of n pixels into the window surface. The X server reads the
// surface from another core: ordinary stores would first fetch every line it
// last read, and streaming stores, which write whole lines to memory, take
// about half the time of such a copy.
void CopyRow(unsigned char* dst, const uint32_t* src, int32_t n) {
#if defined(__SSE2__)
    if (reinterpret_cast<uintptr_t>(dst) % 16 == 0) {
        auto* d = reinterpret_cast<__m128i*>(dst);
        int32_t i = 0;
        for (; i + 4 <= n; i += 4)
            _mm_stream_si128(d + i / 4, _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
        std::memcpy(dst + static_cast<size_t>(i) * 4, src + i, static_cast<size_t>(n - i) * 4);
        return;
    }
#endif
    std::memcpy(dst, src, static_cast<size_t>(n) * 4);
}

void CopyInto(SDL_Surface* surface, const uint32_t* pixels, int32_t width, int32_t height) {
    const int32_t w = std::min(width, surface->w), h = std::min(height, surface->h);
    const Uint32 format = surface->format->format;
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    auto* dst = static_cast<unsigned char*>(surface->pixels);
    if (format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888) {
        // The frame's own layout: copied row by row.
        for (int32_t y = 0; y < h; ++y)
            CopyRow(dst + static_cast<size_t>(y) * surface->pitch,
                    pixels + static_cast<size_t>(y) * width, w);
#if defined(__SSE2__)
        _mm_sfence(); // the streamed rows are out before the frame is handed over
#endif
        return;
    }
    SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_RGB888, pixels, static_cast<int>(rowBytes), format, dst,
                      surface->pitch);
}

} // namespace

bool PresentFrame(SDL_Window* window, const uint32_t* pixels, int32_t width, int32_t height) {
    Presenter& p = ThePresenter();
    p.WaitIdle();
    // The frame goes straight to the window's own framebuffer (shared memory
    // with the X server where it can), not through an accelerated renderer.
    static const bool hinted = SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    (void)hinted;
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (!surface || !surface->pixels)
        return false;
    p.PageOffset = reinterpret_cast<uintptr_t>(surface->pixels) % PageBytes;
    CopyInto(surface, pixels, width, height);
    if (!p.Thread.joinable())
        p.Thread = std::thread([&p] { p.Run(); });
    p.Tell([&] { p.Pending = window; });
    return true;
}

size_t PresentationPageOffset() {
    return ThePresenter().PageOffset;
}

void FinishPresentation() {
    ThePresenter().WaitIdle();
    FinishSharedFrames();
}

void EndPresentation() {
    ThePresenter().Stop();
    FinishSharedFrames();
}
