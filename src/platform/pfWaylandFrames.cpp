// Shared-memory buffers of our own on SDL's Wayland surface, with an event
// queue of their own so that their answers never reach SDL's.
#include "pfWaylandFrames.h"

#include "pfWindowFrame.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Three buffers: one the compositor shows, one just committed, one to draw.
constexpr int BufferCount = 3;
// How long after a frame with no frame callback the window counts as unseen.
constexpr int64_t UnseenAfterNs = 250'000'000;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

struct WaylandFrames {
    struct Buffer {
        wl_buffer* Handle = nullptr;
        bool Busy = false; // committed, and the compositor may still read it
    };
    wl_display* Display = nullptr;
    wl_event_queue* Queue = nullptr;
    wl_surface* Surface = nullptr; // SDL's surface, its requests' answers to our queue
    wl_shm* Shm = nullptr;
    SDL_Window* Window = nullptr;
    // The buffers of the current size, in one pool of memory mapped here.
    wl_shm_pool* Pool = nullptr;
    unsigned char* Memory = nullptr;
    size_t MemoryBytes = 0;
    int32_t Width = 0, Height = 0;
    Buffer Buffers[BufferCount];
    int Back = -1; // the buffer WaylandBackBuffer gave, -1 for none
    wl_callback* Frame = nullptr;
    int64_t FrameAskedNs = 0; // when the pending frame callback was asked for
};

namespace {

void BufferReleased(void* data, wl_buffer* buffer) {
    auto* frames = static_cast<WaylandFrames*>(data);
    for (auto& b : frames->Buffers)
        if (b.Handle == buffer)
            b.Busy = false;
}
const wl_buffer_listener BufferListener = {BufferReleased};

void FrameDone(void* data, wl_callback* callback, uint32_t) {
    auto* frames = static_cast<WaylandFrames*>(data);
    wl_callback_destroy(callback);
    frames->Frame = nullptr;
}
const wl_callback_listener FrameListener = {FrameDone};

void GlobalAdded(void* data, wl_registry* registry, uint32_t name, const char* interface,
                 uint32_t) {
    auto* frames = static_cast<WaylandFrames*>(data);
    if (!frames->Shm && std::strcmp(interface, wl_shm_interface.name) == 0)
        frames->Shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
}
void GlobalRemoved(void*, wl_registry*, uint32_t) {}
const wl_registry_listener RegistryListener = {GlobalAdded, GlobalRemoved};

void DropBuffers(WaylandFrames& f) {
    for (auto& b : f.Buffers) {
        if (b.Handle)
            wl_buffer_destroy(b.Handle);
        b = {};
    }
    if (f.Pool)
        wl_shm_pool_destroy(f.Pool);
    if (f.Memory)
        munmap(f.Memory, f.MemoryBytes);
    f.Pool = nullptr;
    f.Memory = nullptr;
    f.MemoryBytes = 0;
    f.Width = f.Height = 0;
    f.Back = -1;
}

// Buffers of width x height in one pool; false (nothing made) when memory
// cannot be had.
bool MakeBuffers(WaylandFrames& f, int32_t width, int32_t height) {
    const size_t stride = static_cast<size_t>(width) * 4;
    const size_t bytes = stride * static_cast<size_t>(height);
    const size_t total = bytes * BufferCount;
    if (width <= 0 || height <= 0 || total > static_cast<size_t>(INT32_MAX))
        return false;
    const int fd = memfd_create("vorlane-frames", MFD_CLOEXEC);
    if (fd < 0)
        return false;
    void* memory = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(total)) == 0)
        memory = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        close(fd);
        return false;
    }
    f.Pool = wl_shm_create_pool(f.Shm, fd, static_cast<int32_t>(total));
    close(fd); // the compositor has its own copy of the descriptor
    f.Memory = static_cast<unsigned char*>(memory);
    f.MemoryBytes = total;
    for (int i = 0; i < BufferCount; ++i) {
        f.Buffers[i].Handle =
            wl_shm_pool_create_buffer(f.Pool, static_cast<int32_t>(bytes) * i, width, height,
                                      static_cast<int32_t>(stride), WL_SHM_FORMAT_XRGB8888);
        wl_buffer_add_listener(f.Buffers[i].Handle, &BufferListener, &f);
    }
    f.Width = width;
    f.Height = height;
    return true;
}

// Takes the answers that have come for our queue, without waiting: whatever
// else is read from the connection stays queued for SDL.
void TakeEvents(WaylandFrames& f) {
    while (wl_display_prepare_read_queue(f.Display, f.Queue) != 0)
        if (wl_display_dispatch_queue_pending(f.Display, f.Queue) < 0)
            EndForLostDisplay(); // the connection has failed: nothing more comes
    wl_display_flush(f.Display);
    pollfd p{wl_display_get_fd(f.Display), POLLIN, 0};
    if (poll(&p, 1, 0) > 0)
        wl_display_read_events(f.Display);
    else
        wl_display_cancel_read(f.Display);
    if (wl_display_dispatch_queue_pending(f.Display, f.Queue) < 0)
        EndForLostDisplay();
}

} // namespace

WaylandFrames* OpenWaylandFrames(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_WAYLAND) {
        SDL_SetError("not a Wayland window");
        return nullptr;
    }
    auto* f = new WaylandFrames;
    f->Window = window;
    f->Display = info.info.wl.display;
    f->Queue = wl_display_create_queue(f->Display);
    auto* display = static_cast<wl_display*>(wl_proxy_create_wrapper(f->Display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(display), f->Queue);
    wl_registry* registry = wl_display_get_registry(display);
    wl_proxy_wrapper_destroy(display);
    wl_registry_add_listener(registry, &RegistryListener, f);
    wl_display_roundtrip_queue(f->Display, f->Queue);
    wl_registry_destroy(registry);
    if (!f->Shm) {
        CloseWaylandFrames(f);
        SDL_SetError("the Wayland compositor offers no shared memory");
        return nullptr;
    }
    f->Surface = static_cast<wl_surface*>(wl_proxy_create_wrapper(info.info.wl.surface));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(f->Surface), f->Queue);
    return f;
}

void CloseWaylandFrames(WaylandFrames* frames) {
    if (!frames)
        return;
    WaylandFrames& f = *frames;
    DropBuffers(f);
    if (f.Frame)
        wl_callback_destroy(f.Frame);
    if (f.Surface)
        wl_proxy_wrapper_destroy(f.Surface);
    if (f.Shm)
        wl_shm_destroy(f.Shm);
    // Nothing of ours is left to answer; what the compositor still sends for
    // the objects just destroyed goes with the queue.
    wl_display_flush(f.Display);
    if (f.Queue)
        wl_event_queue_destroy(f.Queue);
    delete frames;
}

uint32_t* WaylandBackBuffer(WaylandFrames* frames, int32_t& width, int32_t& height) {
    WaylandFrames& f = *frames;
    TakeEvents(f);
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(f.Window, &w, &h);
    if (w != f.Width || h != f.Height) {
        DropBuffers(f);
        if (!MakeBuffers(f, w, h))
            return nullptr;
    }
    f.Back = -1;
    for (int i = 0; i < BufferCount && f.Back < 0; ++i)
        if (!f.Buffers[i].Busy)
            f.Back = i;
    if (f.Back < 0)
        return nullptr;
    width = f.Width;
    height = f.Height;
    const size_t bytes = static_cast<size_t>(f.Width) * static_cast<size_t>(f.Height) * 4;
    return reinterpret_cast<uint32_t*>(f.Memory + bytes * static_cast<size_t>(f.Back));
}

void CommitWaylandFrame(WaylandFrames* frames) {
    WaylandFrames& f = *frames;
    if (f.Back < 0)
        return;
    WaylandFrames::Buffer& b = f.Buffers[f.Back];
    b.Busy = true;
    f.Back = -1;
    wl_surface_attach(f.Surface, b.Handle, 0, 0);
    wl_surface_damage(f.Surface, 0, 0, INT32_MAX, INT32_MAX);
    if (!f.Frame) {
        f.Frame = wl_surface_frame(f.Surface);
        wl_callback_add_listener(f.Frame, &FrameListener, &f);
        f.FrameAskedNs = NowNs();
    }
    wl_surface_commit(f.Surface);
    // A compositor that reads nothing for a while fills the socket: the
    // requests then wait in the library's buffer, sent at the next flush.
    if ((wl_display_flush(f.Display) < 0 && errno != EAGAIN) || wl_display_get_error(f.Display))
        EndForLostDisplay();
}

bool WaylandFramesUnseen(const WaylandFrames* frames) {
    return frames && frames->Frame && NowNs() - frames->FrameAskedNs > UnseenAfterNs;
}
