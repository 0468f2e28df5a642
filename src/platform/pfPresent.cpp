// Frames to the window: copied into its surface and handed to the display on a
// presentation thread, or shown through an SDL renderer.
#include "pfPresent.h"

#include "pfSharedFrames.h"
#include "pfWait.h"
#include "pfWaylandFrames.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
    // The surface's area, taken when the frame was handed over: the window
    // may grow meanwhile, and SDL would then send more than the surface holds.
    SDL_Rect Area{};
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
            SDL_UpdateWindowSurfaceRects(window, &Area, 1);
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

// Where a width x height frame lies in an area of outW x outH pixels: as
// large as fits with its shape kept, centred, black bars beside it.
SDL_Rect FrameRect(int outW, int outH, int width, int height) {
    SDL_Rect r;
    if (static_cast<int64_t>(outW) * height <= static_cast<int64_t>(outH) * width) {
        r.w = outW;
        r.h = static_cast<int>(static_cast<int64_t>(outW) * height / width);
    } else {
        r.h = outH;
        r.w = static_cast<int>(static_cast<int64_t>(outH) * width / height);
    }
    r.x = (outW - r.w) / 2;
    r.y = (outH - r.h) / 2;
    return r;
}

// Pixels a frame is copied into: the window surface's, or a Wayland buffer.
struct Target {
    unsigned char* Pixels;
    int W, H;
    size_t Pitch;
};

Target TargetOf(SDL_Surface* surface) {
    return {static_cast<unsigned char*>(surface->pixels), surface->w, surface->h,
            static_cast<size_t>(surface->pitch)};
}

void CopyInto(const Target& target, const uint32_t* pixels, int32_t width, int32_t height) {
    const int32_t w = std::min(width, target.W), h = std::min(height, target.H);
    for (int32_t y = 0; y < h; ++y)
        CopyRow(target.Pixels + static_cast<size_t>(y) * target.Pitch,
                pixels + static_cast<size_t>(y) * width, w);
#if defined(__SSE2__)
    _mm_sfence(); // the streamed rows are out before the frame is handed over
#endif
}

// Fills a window surface of another size than the frame: the frame scaled
// over it by the nearest pixel, black bars beside it.
void ScaleInto(const Target& target, const uint32_t* pixels, int32_t width, int32_t height) {
    const SDL_Rect r = FrameRect(target.W, target.H, width, height);
    unsigned char* dst = target.Pixels;
    const size_t pitch = target.Pitch;
    static std::vector<int32_t> columns;
    static std::vector<uint32_t> row;
    columns.resize(static_cast<size_t>(r.w));
    row.resize(static_cast<size_t>(target.W));
    // Each target pixel takes the source pixel under its centre.
    for (int x = 0; x < r.w; ++x)
        columns[static_cast<size_t>(x)] =
            static_cast<int32_t>((2 * static_cast<int64_t>(x) + 1) * width / (2 * r.w));
    std::fill(row.begin(), row.end(), 0xFF000000u);
    int32_t built = -1;
    for (int y = 0; y < target.H; ++y) {
        unsigned char* line = dst + static_cast<size_t>(y) * pitch;
        if (y < r.y || y >= r.y + r.h) {
            std::memset(line, 0, static_cast<size_t>(target.W) * 4);
            continue;
        }
        const auto source =
            static_cast<int32_t>((2 * static_cast<int64_t>(y - r.y) + 1) * height / (2 * r.h));
        if (source != built) {
            const uint32_t* from = pixels + static_cast<size_t>(source) * width;
            for (int x = 0; x < r.w; ++x)
                row[static_cast<size_t>(r.x + x)] = from[columns[static_cast<size_t>(x)]];
            built = source;
        }
        CopyRow(line, row.data(), target.W);
    }
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

// The frame into the target: copied at its size, scaled at any other.
void FillTarget(const Target& target, const uint32_t* pixels, int32_t width, int32_t height) {
    if (target.W == width && target.H == height)
        CopyInto(target, pixels, width, height);
    else
        ScaleInto(target, pixels, width, height);
}

// How frames reach the window. The window surface is the X server's shared
// memory where SDL has one: filled here, shown by the presentation thread.
// Elsewhere (Wayland, X servers of a depth whose layout differs from the
// frame's, or when SDL_FRAMEBUFFER_ACCELERATION asks for it) an SDL renderer
// shows a streaming texture; it belongs to the thread that made it, so it
// is used synchronously by the caller. On Wayland without a GPU the frame
// goes into shared-memory buffers of our own instead, with no OpenGL.
enum class Path { None, Surface, Wayland, Renderer };

SDL_Window* PathWindow = nullptr;
Path CurrentPath = Path::None;
SDL_Renderer* Renderer = nullptr;
SDL_Texture* Texture = nullptr;
WaylandFrames* Frames = nullptr;

bool FrameLayout(const SDL_Surface* surface) {
    const Uint32 f = surface->format->format;
    return f == SDL_PIXELFORMAT_RGB888 || f == SDL_PIXELFORMAT_ARGB8888;
}

// Whether SDL_FRAMEBUFFER_ACCELERATION (set by the player, over our own "0")
// asks for the render API instead of the window framebuffer.
bool RendererAsked() {
    const char* hint = SDL_GetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION);
    return hint && *hint != '0' && SDL_strcasecmp(hint, "false") != 0;
}

// The renderer driver that hint names, or -1 for SDL's own choice.
int AskedRenderDriver() {
    const char* hint = SDL_GetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION);
    for (int i = 0; hint && i < SDL_GetNumRenderDrivers(); ++i) {
        SDL_RendererInfo info;
        if (SDL_GetRenderDriverInfo(i, &info) == 0 && SDL_strcasecmp(hint, info.name) == 0)
            return i;
    }
    return -1;
}

void DropRenderer() {
    if (Texture)
        SDL_DestroyTexture(Texture);
    if (Renderer)
        SDL_DestroyRenderer(Renderer);
    Texture = nullptr;
    Renderer = nullptr;
}

// SDL from 2.28 on (and SDL 3 under sdl2-compat) makes no renderer for a
// window that still has a surface, and offers a call to let it go; older
// SDL has neither. Looked up at run time: the game is built on either.
void DropWindowSurface(SDL_Window* window) {
    using Drop = int (*)(SDL_Window*);
    static const Drop drop = [] {
        void* sdl = SDL_LoadObject("libSDL2-2.0.so.0");
        return sdl ? reinterpret_cast<Drop>(SDL_LoadFunction(sdl, "SDL_DestroyWindowSurface"))
                   : nullptr;
    }();
    if (drop)
        drop(window);
}

// On Wayland every renderer, SDL's software one included, draws through
// EGL; SDL 2.32 crashes making a renderer where EGL cannot start, so that is
// checked first (loading SDL's GL library starts EGL there).
bool WaylandCanDraw() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || SDL_strcmp(driver, "wayland") != 0)
        return true;
    if (SDL_GL_LoadLibrary(nullptr) != 0) {
        const std::string reason = SDL_GetError();
        SDL_SetError("no renderer works with the wayland video driver (EGL: %s)", reason.c_str());
        return false;
    }
    SDL_GL_UnloadLibrary();
    return true;
}

// An accelerated renderer where the driver offers one, SDL's software one
// otherwise, and the frame's streaming texture on it.
bool MakeRenderer(SDL_Window* window, int32_t width, int32_t height) {
    DropWindowSurface(window);
    SDL_ClearError();
    if (!WaylandCanDraw())
        return false;
    const int asked = AskedRenderDriver();
    Renderer = SDL_CreateRenderer(window, asked, 0);
    // A renderer asked for by name that cannot work here (SDL's software
    // renderer needs the framebuffer Wayland lacks) gives way to the others.
    if (!Renderer && asked >= 0)
        Renderer = SDL_CreateRenderer(window, -1, 0);
    if (!Renderer) {
        // SDL's own text can be a bare "Parameter 'renderer' is invalid"
        // (sdl2-compat over SDL 3 on Wayland without EGL): say what failed.
        const std::string reason = *SDL_GetError() ? SDL_GetError() : "none offered";
        SDL_SetError("no renderer works with the %s video driver (%s)", SDL_GetCurrentVideoDriver(),
                     reason.c_str());
        return false;
    }
    Texture = SDL_CreateTexture(Renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                width, height);
    if (!Texture) {
        std::string reason = SDL_GetError();
        DropRenderer();
        SDL_SetError("%s", reason.c_str());
        return false;
    }
    // Nearest pixel at every size: sharp, and the same picture as the surface path.
    SDL_SetTextureScaleMode(Texture, SDL_ScaleModeNearest);
    return true;
}

// Wayland where no GPU draws: no device node to render with, so OpenGL could
// only be Mesa's software one, which costs many times a copy per frame.
bool WaylandWithoutGpu() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || SDL_strcmp(driver, "wayland") != 0)
        return false;
    std::error_code error;
    for (const auto& node : std::filesystem::directory_iterator("/dev/dri", error))
        if (node.path().filename().string().rfind("renderD", 0) == 0)
            return false;
    return true;
}

// Picks the path for this window; false (with SDL's reason) when neither works.
bool ChoosePath(SDL_Window* window, int32_t width, int32_t height) {
    Presenter& p = ThePresenter();
    p.WaitIdle();
    if (window == PathWindow && CurrentPath != Path::None)
        return true;
    if (PathWindow && window != PathWindow)
        EndPresentation();
    PathWindow = window;
    // Before the window surface is asked for: on Wayland SDL would make it
    // through OpenGL.
    if (!RendererAsked() && WaylandWithoutGpu()) {
        Frames = OpenWaylandFrames(window);
        if (Frames) {
            CurrentPath = Path::Wayland;
            return true;
        }
    }
    if (!RendererAsked()) {
        SDL_Surface* surface = SDL_GetWindowSurface(window);
        if (surface && surface->pixels && FrameLayout(surface)) {
            CurrentPath = Path::Surface;
            return true;
        }
    }
    if (!MakeRenderer(window, width, height))
        return false;
    CurrentPath = Path::Renderer;
    return true;
}

bool ShowThroughWayland(const uint32_t* pixels, int32_t width, int32_t height) {
    int32_t w = 0, h = 0;
    uint32_t* buffer = WaylandBackBuffer(Frames, w, h);
    // The compositor still holds every buffer (it shows nothing now, or is
    // slow to answer): this frame is not shown, and the game goes on.
    if (!buffer)
        return true;
    FillTarget({reinterpret_cast<unsigned char*>(buffer), w, h, static_cast<size_t>(w) * 4}, pixels,
               width, height);
    CommitWaylandFrame(Frames);
    return true;
}

bool ShowThroughRenderer(const uint32_t* pixels, int32_t width, int32_t height) {
    if (SDL_UpdateTexture(Texture, nullptr, pixels, width * 4) != 0)
        return false;
    SDL_SetRenderDrawColor(Renderer, 0, 0, 0, 255);
    SDL_RenderClear(Renderer);
    // The output size is asked after the clear: SDL 3's software renderer
    // goes on reporting the window's old size after a resize until it has
    // drawn again, and the frame would then fill only that old corner.
    int outW = 0, outH = 0;
    if (SDL_GetRendererOutputSize(Renderer, &outW, &outH) != 0)
        return false;
    const SDL_Rect r = FrameRect(outW, outH, width, height);
    SDL_RenderSetViewport(Renderer, nullptr);
    if (SDL_RenderCopy(Renderer, Texture, nullptr, &r) != 0)
        return false;
    SDL_RenderPresent(Renderer);
    return true;
}

bool ShowThroughSurface(SDL_Window* window, const uint32_t* pixels, int32_t width, int32_t height) {
    Presenter& p = ThePresenter();
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (!surface || !surface->pixels || !FrameLayout(surface))
        return false;
    p.PageOffset = reinterpret_cast<uintptr_t>(surface->pixels) % PageBytes;
    FillTarget(TargetOf(surface), pixels, width, height);
    if (!p.Thread.joinable())
        p.Thread = std::thread([&p] { p.Run(); });
    p.Area = {0, 0, surface->w, surface->h};
    p.Tell([&] { p.Pending = window; });
    return true;
}

} // namespace

// Mesa's software OpenGL (llvmpipe) reads this when OpenGL starts, and no
// other driver reads it; a player's own setting stays.
void DrawSoftwareOpenGlOnOneThread() {
    setenv("LP_NUM_THREADS", "0", 0);
}

bool PreparePresentation(SDL_Window* window, int32_t width, int32_t height) {
    // The frame goes straight to the window's own framebuffer where there is
    // one (shared memory with the X server), not through SDL's renderer.
    static const bool hinted = SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    (void)hinted;
    return ChoosePath(window, width, height);
}

bool PresentFrame(SDL_Window* window, const uint32_t* pixels, int32_t width, int32_t height) {
    if (!PreparePresentation(window, width, height))
        return false;
    if (CurrentPath == Path::Surface) {
        if (ShowThroughSurface(window, pixels, width, height))
            return true;
        // The window has lost its framebuffer: the renderer takes over.
        if (!MakeRenderer(window, width, height))
            return false;
        CurrentPath = Path::Renderer;
    }
    if (CurrentPath == Path::Wayland)
        return ShowThroughWayland(pixels, width, height);
    return ShowThroughRenderer(pixels, width, height);
}

bool PresentingThroughRenderer() {
    return CurrentPath == Path::Renderer;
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
    DropRenderer();
    CloseWaylandFrames(Frames);
    Frames = nullptr;
    PathWindow = nullptr;
    CurrentPath = Path::None;
}

bool PresentationUnseen() {
    return WaylandFramesUnseen(Frames);
}
