// The MIT-SHM images the device draws into, kept apart from the device because
// Xlib's names (Window, None, Status) clash with ordinary ones.
#include "pfSharedFrames.h"

#include <SDL.h>
#include <SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

struct SharedFrames {
    struct Image {
        XImage* Image = nullptr;
        XShmSegmentInfo Segment{};
        bool Attached = false;
        bool Busy = false;        // sent, and the X server may still read it
        unsigned long Serial = 0; // the request that sent it
        DrawnArea Drawn;          // what was drawn into it since its last whole clear
    };
    // A connection of our own: the completion events come to it and never
    // into SDL's event queue, and it is used by the game's thread only, so
    // it needs no lock against SDL's use of its own. The window is SDL's.
    Display* Connection = nullptr;
    ::Window Target = 0;
    GC Context = nullptr;
    int CompletionType = 0;
    int32_t Width = 0, Height = 0;
    Image Images[2];
    int Back = 0;       // the image drawn into
    bool Stale = false; // the back buffer's content is still in the other image
};

namespace {

SharedFrames* Open = nullptr; // the frames in use: one set at a time
// The frames whose connection's errors are being caught, and whether one came.
SharedFrames* Caught = nullptr;
bool ErrorSeen = false;
int (*PreviousHandler)(Display*, XErrorEvent*) = nullptr;

// Segments made ahead for the images, while the window comes up, the first
// one's pages brought in meanwhile by a thread of their own: the kernel
// supplies each page of a new segment at its first write, which in the first
// frame's copy took about 1 ms of the game's thread. Marked for removal at once, so that
// none outlives the game however it ends; Linux still lets the X server
// attach them.
struct PreparedSegments {
    int Ids[2] = {-1, -1};
    void* At[2] = {nullptr, nullptr};
    size_t Bytes = 0;
    std::thread Toucher;

    PreparedSegments() = default;
    PreparedSegments(const PreparedSegments&) = delete;
    PreparedSegments& operator=(const PreparedSegments&) = delete;
    ~PreparedSegments() { Drop(); }
    void Drop() {
        if (Toucher.joinable())
            Toucher.join();
        for (int i = 0; i < 2; ++i) {
            if (At[i])
                shmdt(At[i]);
            At[i] = nullptr;
            Ids[i] = -1;
        }
        Bytes = 0;
    }
} Prepared;

// A new segment of this size, attached here and marked for removal.
bool MakeSegment(size_t bytes, int& id, void*& at) {
    id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0)
        return false;
    at = shmat(id, nullptr, 0);
    shmctl(id, IPC_RMID, nullptr);
    if (at == reinterpret_cast<void*>(-1)) {
        at = nullptr;
        id = -1;
        return false;
    }
    return true;
}

// An error on our connection is ours to handle: a put that failed (the
// window went away) is done, and a failed set-up means no shared images.
// Errors on other connections go to the handler that was there before.
int NoteError(Display* display, XErrorEvent* error) {
    if (!Caught || display != Caught->Connection)
        return PreviousHandler ? PreviousHandler(display, error) : 0;
    ErrorSeen = true;
    for (auto& image : Caught->Images)
        if (image.Busy && image.Serial == error->serial)
            image.Busy = false;
    return 0;
}

// Catches the errors of our connection while it lives; Xlib reports them
// only inside the calls that read from the connection, all made here.
class Catching {
  public:
    explicit Catching(SharedFrames* frames) {
        Caught = frames;
        ErrorSeen = false;
        PreviousHandler = XSetErrorHandler(NoteError);
    }
    ~Catching() {
        XSetErrorHandler(PreviousHandler);
        Caught = nullptr;
    }
    Catching(const Catching&) = delete;
    Catching& operator=(const Catching&) = delete;
};

size_t ImageBytes(const SharedFrames& f) {
    return static_cast<size_t>(f.Width) * static_cast<size_t>(f.Height) * 4;
}

uint32_t* Pixels(SharedFrames& f, int i) {
    return reinterpret_cast<uint32_t*>(f.Images[i].Image->data);
}

// Takes the events that have come; a completion ends its image's put.
void TakeEvents(SharedFrames& f) {
    while (XPending(f.Connection) > 0) {
        XEvent e;
        XNextEvent(f.Connection, &e);
        if (e.type != f.CompletionType)
            continue;
        const auto& done = reinterpret_cast<const XShmCompletionEvent&>(e);
        for (auto& image : f.Images)
            if (image.Segment.shmseg == done.shmseg)
                image.Busy = false;
    }
}

// Waits until the X server has read image i. It waits as long as the server
// takes to answer, no longer: a put that fails reports an error instead of
// its completion, and a connection that breaks ends the game (the I/O error
// handler of the window code).
void AwaitImage(SharedFrames& f, int i) {
    if (!f.Images[i].Busy)
        return;
    Catching catching(&f);
    for (;;) {
        TakeEvents(f);
        if (!f.Images[i].Busy)
            return;
        pollfd p{ConnectionNumber(f.Connection), POLLIN, 0};
        if (poll(&p, 1, 100) < 0 && errno != EINTR)
            return; // cannot wait on the connection: the image is reused as it is
    }
}

// Whether the window's pixels are laid out as X8R8G8B8 in this machine's order.
// SDL picks a DirectColor visual where there is one, with colour maps that
// leave each channel as it is: its pixels are then shown as TrueColor's.
bool FrameLayout(Display* display, const XWindowAttributes& a) {
    const uint32_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    const int order = first == 1 ? LSBFirst : MSBFirst;
    return a.depth == 24 && (a.visual->c_class == TrueColor || a.visual->c_class == DirectColor) &&
           a.visual->red_mask == 0xFF0000 && a.visual->green_mask == 0xFF00 &&
           a.visual->blue_mask == 0xFF && ImageByteOrder(display) == order;
}

// A prepared segment of this size, its pages in, and its id; null when there
// is none left.
void* TakePreparedSegment(size_t bytes, int& id) {
    if (Prepared.Toucher.joinable())
        Prepared.Toucher.join();
    if (bytes != Prepared.Bytes)
        return nullptr;
    for (int i = 0; i < 2; ++i)
        if (void* at = Prepared.At[i]) {
            id = Prepared.Ids[i];
            Prepared.At[i] = nullptr;
            Prepared.Ids[i] = -1;
            return at;
        }
    return nullptr;
}

bool MakeImage(SharedFrames& f, SharedFrames::Image& image, Visual* visual) {
    image.Image = XShmCreateImage(f.Connection, visual, 24, ZPixmap, nullptr, &image.Segment,
                                  static_cast<unsigned>(f.Width), static_cast<unsigned>(f.Height));
    if (!image.Image || image.Image->bits_per_pixel != 32 ||
        image.Image->bytes_per_line != f.Width * 4)
        return false;
    void* at = TakePreparedSegment(ImageBytes(f), image.Segment.shmid);
    if (!at) {
        image.Segment.shmid = shmget(IPC_PRIVATE, ImageBytes(f), IPC_CREAT | 0600);
        if (image.Segment.shmid < 0)
            return false;
        at = shmat(image.Segment.shmid, nullptr, 0);
        if (at == reinterpret_cast<void*>(-1)) {
            shmctl(image.Segment.shmid, IPC_RMID, nullptr);
            image.Segment.shmid = -1;
            return false;
        }
    }
    image.Segment.shmaddr = image.Image->data = static_cast<char*>(at);
    image.Segment.readOnly = False;
    image.Attached = XShmAttach(f.Connection, &image.Segment) != 0;
    return image.Attached;
}

constexpr uint32_t CheckedPixels = 4;

// Whether the X server sees the images' memory as ours: a server on another
// machine may refuse the segments, or take others of the same number there.
// A few pixels of each image go through a pixmap, side by side, and come back
// in one reply; the errors of every request before it (a refused attach, a
// failed put) have been handled by then. Later ones come to NoteError too, as
// every call that reads from the connection catches them.
bool ServerSharesMemory(SharedFrames& f) {
    Pixmap pixmap = XCreatePixmap(f.Connection, f.Target, 2 * CheckedPixels, 1, 24);
    for (int i = 0; i < 2; ++i) {
        uint32_t* p = Pixels(f, i);
        for (uint32_t k = 0; k < CheckedPixels; ++k)
            p[k] = 0x00123456u + 0x00111111u * k + 0x00404040u * static_cast<uint32_t>(i);
        XShmPutImage(f.Connection, pixmap, f.Context, f.Images[i].Image, 0, 0,
                     static_cast<int>(CheckedPixels) * i, 0, CheckedPixels, 1, False);
    }
    XImage* back = XGetImage(f.Connection, pixmap, 0, 0, 2 * CheckedPixels, 1, AllPlanes, ZPixmap);
    bool same = back != nullptr && !ErrorSeen;
    for (uint32_t k = 0; same && k < 2 * CheckedPixels; ++k)
        same = (XGetPixel(back, static_cast<int>(k), 0) & 0xFFFFFFu) ==
               (Pixels(f, k < CheckedPixels ? 0 : 1)[k % CheckedPixels] & 0xFFFFFFu);
    if (back)
        XDestroyImage(back);
    XFreePixmap(f.Connection, pixmap);
    return same;
}

void Release(SharedFrames* f) {
    if (f->Connection) {
        Catching catching(f);
        for (auto& image : f->Images)
            if (image.Attached)
                XShmDetach(f->Connection, &image.Segment);
        if (f->Context)
            XFreeGC(f->Connection, f->Context);
        XSync(f->Connection, False);
    }
    for (auto& image : f->Images) {
        if (image.Segment.shmid >= 0)
            shmctl(image.Segment.shmid, IPC_RMID, nullptr); // if set-up stopped before it did
        if (image.Segment.shmaddr)
            shmdt(image.Segment.shmaddr);
        if (image.Image) {
            image.Image->data = nullptr;
            XDestroyImage(image.Image);
        }
    }
    if (f->Connection)
        XCloseDisplay(f->Connection);
    if (Open == f)
        Open = nullptr;
    delete f;
}

SharedFrames* Setup(SharedFrames* f, Display* sdlDisplay, ::Window window) {
    f->Connection = XOpenDisplay(DisplayString(sdlDisplay));
    if (!f->Connection || !XShmQueryExtension(f->Connection))
        return nullptr;
    Catching catching(f);
    XWindowAttributes a;
    if (!XGetWindowAttributes(f->Connection, window, &a) || !FrameLayout(f->Connection, a))
        return nullptr;
    f->Target = window;
    f->Context = XCreateGC(f->Connection, window, 0, nullptr);
    for (auto& image : f->Images)
        if (!MakeImage(*f, image, a.visual))
            return nullptr;
    const bool shared = ServerSharesMemory(*f);
    // The server holds the segments now (or never will): they go when both
    // let go, even if the game is killed.
    for (auto& image : f->Images) {
        shmctl(image.Segment.shmid, IPC_RMID, nullptr);
        image.Segment.shmid = -1;
    }
    if (!shared)
        return nullptr;
    f->CompletionType = XShmGetEventBase(f->Connection) + ShmCompletion;
    // New segments are zero, black in X8R8G8B8: only the pixels of the check
    // need blacking out. Filling them whole would touch every page of both
    // before the first frame, which costs more than the frame.
    for (int i = 0; i < 2; ++i)
        std::fill_n(Pixels(*f, i), CheckedPixels, 0u);
    return f;
}

} // namespace

SharedFrames* OpenSharedFrames(SDL_Window* window, int32_t width, int32_t height) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (Open || !window || width <= 0 || height <= 0 || !SDL_GetWindowWMInfo(window, &info) ||
        info.subsystem != SDL_SYSWM_X11)
        return nullptr;
    auto* f = new SharedFrames;
    f->Width = width;
    f->Height = height;
    for (auto& image : f->Images)
        image.Segment.shmid = -1;
    const bool made = Setup(f, info.info.x11.display, info.info.x11.window) != nullptr;
    Prepared.Drop(); // used, or of no use
    if (!made) {
        Release(f);
        return nullptr;
    }
    Open = f;
    return f;
}

void PrepareSharedFrames(SDL_Window* window, int32_t width, int32_t height) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (Open || Prepared.Bytes != 0 || !window || width <= 0 || height <= 0 ||
        !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    for (int i = 0; i < 2; ++i)
        if (!MakeSegment(bytes, Prepared.Ids[i], Prepared.At[i])) {
            Prepared.Drop();
            return;
        }
    Prepared.Bytes = bytes;
    try {
        // The first image only: the first frame goes there, and the second
        // frame's clear brings the other's pages in.
        Prepared.Toucher = std::thread([bytes] {
            std::memset(Prepared.At[0], 0, bytes); // zero already: only the pages come in
        });
    } catch (const std::system_error&) {
        // No thread: the first frame brings the pages in, as without segments made ahead.
    }
}

void DropPreparedSharedFrames() {
    Prepared.Drop();
}

void CloseSharedFrames(SharedFrames* frames) {
    if (!frames)
        return;
    AwaitImage(*frames, 0);
    AwaitImage(*frames, 1);
    Release(frames);
}

uint32_t* SharedBackBuffer(SharedFrames* frames, bool overwritten) {
    SharedFrames& f = *frames;
    AwaitImage(f, f.Back);
    if (f.Stale) {
        // The other image may be read by the server meanwhile: reading it too is safe.
        if (!overwritten) {
            std::memcpy(Pixels(f, f.Back), Pixels(f, 1 - f.Back), ImageBytes(f));
            ForgetDrawn(f.Images[f.Back].Drawn);
        }
        f.Stale = false;
    }
    return Pixels(f, f.Back);
}

DrawnArea& SharedBackDrawn(SharedFrames* frames) {
    return frames->Images[frames->Back].Drawn;
}

void PresentSharedFrame(SharedFrames* frames) {
    SharedFrames& f = *frames;
    SharedBackBuffer(frames, false); // a frame presented again, with nothing drawn
    SharedFrames::Image& image = f.Images[f.Back];
    {
        Catching catching(&f);
        image.Serial = NextRequest(f.Connection);
        image.Busy = true;
        XShmPutImage(f.Connection, f.Target, f.Context, image.Image, 0, 0, 0, 0,
                     static_cast<unsigned>(f.Width), static_cast<unsigned>(f.Height), True);
        XFlush(f.Connection);
    }
    f.Back = 1 - f.Back;
    f.Stale = true;
}

void FinishSharedFrames() {
    if (!Open)
        return;
    AwaitImage(*Open, 0);
    AwaitImage(*Open, 1);
}

#else

SharedFrames* OpenSharedFrames(SDL_Window*, int32_t, int32_t) {
    return nullptr;
}
void PrepareSharedFrames(SDL_Window*, int32_t, int32_t) {}
void DropPreparedSharedFrames() {}
void CloseSharedFrames(SharedFrames*) {}
uint32_t* SharedBackBuffer(SharedFrames*, bool) {
    return nullptr;
}
DrawnArea& SharedBackDrawn(SharedFrames*) {
    static DrawnArea none;
    return none;
}
void PresentSharedFrame(SharedFrames*) {}
void FinishSharedFrames() {}

#endif
