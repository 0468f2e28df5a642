#include "pfPresent.h"

#include <SDL.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

constexpr uintptr_t PageBytes = 4096;

// The presentation thread and what it is asked to show. The game thread owns
// the window surface except while a frame is on its way (Pending); only then
// does the presentation thread touch it.
struct Presenter {
    std::mutex Lock;
    std::condition_variable Changed;
    std::thread Thread;
    SDL_Window* Pending = nullptr;
    bool Stopping = false;
    size_t PageOffset = 0;

    ~Presenter() { Stop(); }

    void Run() {
        std::unique_lock<std::mutex> lock(Lock);
        for (;;) {
            Changed.wait(lock, [this] { return Pending || Stopping; });
            if (!Pending)
                return;
            SDL_Window* window = Pending;
            lock.unlock();
            // A failure leaves the window's last picture; the next frame tries again.
            SDL_UpdateWindowSurface(window);
            lock.lock();
            Pending = nullptr;
            Changed.notify_all();
        }
    }

    void WaitIdle() {
        std::unique_lock<std::mutex> lock(Lock);
        Changed.wait(lock, [this] { return !Pending; });
    }

    void Stop() {
        if (!Thread.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(Lock);
            Stopping = true;
        }
        Changed.notify_all();
        Thread.join();
        Stopping = false;
    }
};

Presenter& ThePresenter() {
    static Presenter presenter;
    return presenter;
}

void CopyInto(SDL_Surface* surface, const uint32_t* pixels, int32_t width, int32_t height) {
    const int32_t w = std::min(width, surface->w), h = std::min(height, surface->h);
    const Uint32 format = surface->format->format;
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    auto* dst = static_cast<unsigned char*>(surface->pixels);
    if (format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888) {
        // The frame's own layout: copied row by row, in one go when the rows meet.
        if (w == width && static_cast<size_t>(surface->pitch) == rowBytes) {
            std::memcpy(dst, pixels, rowBytes * static_cast<size_t>(h));
            return;
        }
        for (int32_t y = 0; y < h; ++y)
            std::memcpy(dst + static_cast<size_t>(y) * surface->pitch,
                        pixels + static_cast<size_t>(y) * width, static_cast<size_t>(w) * 4);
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
    {
        std::lock_guard<std::mutex> lock(p.Lock);
        p.Pending = window;
    }
    p.Changed.notify_all();
    return true;
}

size_t PresentationPageOffset() {
    return ThePresenter().PageOffset;
}

void FinishPresentation() {
    ThePresenter().WaitIdle();
}

void EndPresentation() {
    ThePresenter().Stop();
}
