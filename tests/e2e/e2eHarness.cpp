// The end-to-end harness: starting the real game, finding its windows, real
// key events through XTEST and reading screenshots.
#include "e2eHarness.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs the game and its display servers as child processes and drives them from outside, as a
// player and a window manager would. A GameProcess sends its output to temporary files that can be
// read back at any moment, and a PrivateXServer or NestedWeston gives it a display of its own. An
// XSession finds the game's window, sends it keys and clicks, and captures it as a Picture, which
// the sprite and colour functions compare with pictures LoadPng read. Waits for a window, an exit
// or a socket poll through WaitUntil. The destructors end the processes and remove their temporary
// files, so each object has to live as long as its process is needed.
extern char** environ;
namespace fs = std::filesystem;

std::string BinaryDir() {
    return VORLANE_BINARY_DIR;
}
std::string SourceDir() {
    return VORLANE_SOURCE_DIR;
}

void SleepSeconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// The condition is tested at least once, even with a timeout of 0, which WaitExit(0) relies on to
// poll. The test after the loop also catches a condition that came true during the last sleep. It
// may run many times, so it must bear being repeated.
bool WaitUntil(const std::function<bool()>& condition, double timeoutSeconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        SleepSeconds(0.01);
    }
    return condition();
}

// On a file that is missing or no PNG, out is left as it was. When only the pixel data is bad, out
// already has its new size, so its contents count only if this returns true.
bool LoadPng(const std::string& path, Picture& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    // In memory the bytes run blue, green, red, alpha, so 33 66 99 FF reads as the word
    // 0xFF996633, and shifting right by 24 gives the alpha.
    image.format = PNG_FORMAT_BGRA; // little-endian ARGB words
    out.Width = static_cast<int>(image.width);
    out.Height = static_cast<int>(image.height);
    out.Pixels.assign(static_cast<size_t>(out.Width) * static_cast<size_t>(out.Height), 0);
    bool ok = png_image_finish_read(&image, nullptr, out.Pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

bool SavePng(const std::string& path, const Picture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.Width);
    image.height = static_cast<png_uint_32>(picture.Height);
    image.format = PNG_FORMAT_BGRA;
    // Captured pictures have 0 in the top byte, which would be saved as fully transparent. The
    // alpha is set in a copy, so the caller's picture stays unchanged.
    std::vector<uint32_t> opaque = picture.Pixels;
    for (auto& p : opaque)
        p |= 0xFF000000u;
    return png_image_write_to_file(&image, path.c_str(), 0, opaque.data(), 0, nullptr) != 0;
}

// The share of the sprite's opaque texels that show their exact colour when its top left corner is
// laid at x, y of the shot. The part of the sprite compared is w by h from srcX, srcY.
double SpriteMatch(const Picture& shot, const Picture& sprite, int srcX, int srcY, int w, int h,
                   int x, int y) {
    int opaque = 0, same = 0;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            uint32_t t = sprite.At(srcX + i, srcY + j);
            if ((t >> 24) != 0xFF)
                continue;
            // Counted before the bounds check, so texels that fall outside the shot lower the
            // score: with 100 opaque texels, 25 of them off the edge and the rest matching, the
            // result is 0.75.
            ++opaque;
            int sx = x + i, sy = y + j;
            if (sx < 0 || sy < 0 || sx >= shot.Width || sy >= shot.Height)
                continue;
            // Only the colour is compared, as a capture has 0 in the top byte and an opaque texel
            // 0xFF.
            if ((shot.At(sx, sy) & 0xFFFFFF) == (t & 0xFFFFFF))
                ++same;
        }
    // A sprite area with no opaque texel scores 0 and avoids dividing by zero.
    return opaque == 0 ? 0.0 : static_cast<double>(same) / opaque;
}

std::pair<int, double> FindSpriteOnRow(const Picture& shot, const Picture& sprite, int srcX,
                                       int srcY, int w, int h, int y, int xMin, int xMax) {
    // Starting below 0 lets the first position win even with a score of 0. A score of -1 comes
    // back only when xMin is greater than xMax, and among equal scores the leftmost stays.
    std::pair<int, double> best{xMin, -1.0};
    for (int x = xMin; x <= xMax; ++x) {
        double m = SpriteMatch(shot, sprite, srcX, srcY, w, h, x, y);
        if (m > best.second)
            best = {x, m};
    }
    return best;
}

// Counts pixels that are not pure black. The area is cut at the picture's right and bottom edges,
// and x and y are taken to be 0 or more.
int LitPixels(const Picture& shot, int x, int y, int w, int h) {
    int n = 0;
    for (int j = y; j < y + h && j < shot.Height; ++j)
        for (int i = x; i < x + w && i < shot.Width; ++i)
            if ((shot.At(i, j) & 0xFFFFFF) != 0)
                ++n;
    return n;
}

// A new empty file for a stream of the game; its path goes to path.
static int CaptureFile(std::string& path) {
    char tmpl[] = "/tmp/vorlane-e2e-stream-XXXXXX";
    // Closed on exec, so the child keeps only the copies made on descriptors 1 and 2, which do not
    // inherit the flag.
    int fd = mkostemp(tmpl, O_CLOEXEC);
    // Taken after the call, which has replaced the X's in the template with the real name.
    path = tmpl;
    return fd;
}

// Opens the file afresh on each call, so it gives what has been written so far, even while the
// game runs. A missing file reads as an empty string.
static std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Builds the environment, then the argument list, then the redirections, and starts the program
// last. A name in extraEnv or unsetEnv takes precedence over the defaults the harness would pick
// for it. A start that fails leaves pid_ at -1, which the other methods check.
GameProcess::GameProcess(const std::string& program, const std::vector<std::string>& extraEnv,
                         const std::vector<std::string>& unsetEnv, const std::string& workingDir,
                         const std::vector<std::string>& args) {
    int out = CaptureFile(stdoutPath_);
    int fd = CaptureFile(stderrPath_);
    std::vector<std::string> env;
    // A runtime directory of the game's own, as a login session gives every
    // program, unless the test chose one or none: without one the Wayland
    // library complains on standard error, and with the tester's own a game
    // meant for X could reach the tester's compositor.
    auto named = [](const std::vector<std::string>& list, const std::string& name) {
        // Compares only the part before the equals sign. Entries of unsetEnv have none and are
        // compared whole, so "DISPLAY=:5" and "DISPLAY" both match the name DISPLAY.
        return std::any_of(list.begin(), list.end(),
                           [&](const std::string& e) { return e.substr(0, e.find('=')) == name; });
    };
    if (!named(extraEnv, "XDG_RUNTIME_DIR") && !named(unsetEnv, "XDG_RUNTIME_DIR")) {
        char tmpl[] = "/tmp/vorlane-e2e-runtime-XXXXXX";
        if (mkdtemp(tmpl)) { // mode 0700, as a runtime directory must be
            runtimeDir_ = tmpl;
            env.push_back("XDG_RUNTIME_DIR=" + runtimeDir_);
        }
    }
    // A session bus address in the runtime directory, as a login session gives,
    // where no bus answers: without an address libdbus (under SDL) forks a
    // helper to start a bus, and a child forked while another of the game's
    // threads allocates can hang in the sanitizer's allocator; with the
    // tester's own the game would talk to the tester's session.
    const bool ownBus = !named(extraEnv, "DBUS_SESSION_BUS_ADDRESS") &&
                        !named(unsetEnv, "DBUS_SESSION_BUS_ADDRESS");
    if (ownBus) {
        // The folder made above is used first. If the test chose its own, runtimeDir_ is empty and
        // the loop takes the folder from extraEnv; /tmp serves when there is neither.
        std::string dir = runtimeDir_;
        for (const auto& x : extraEnv)
            if (x.rfind("XDG_RUNTIME_DIR=", 0) == 0)
                dir = x.substr(x.find('=') + 1);
        env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir.empty() ? "/tmp" : dir) +
                      "/vorlane-e2e-no-bus");
    }
    // A configuration folder of its own too, so that no test reads or writes
    // the tester's settings.
    if (!named(extraEnv, "XDG_CONFIG_HOME") && !named(unsetEnv, "XDG_CONFIG_HOME")) {
        char tmpl[] = "/tmp/vorlane-e2e-config-XXXXXX";
        if (mkdtemp(tmpl)) {
            configDir_ = tmpl;
            env.push_back("XDG_CONFIG_HOME=" + configDir_);
        }
    }
    // The tester's environment is passed on except for names set or unset here. A name must not
    // appear twice: getenv commonly returns the first match, so an inherited entry left in would
    // hide the one from extraEnv, which is appended after it.
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool drop = (!runtimeDir_.empty() && name == "XDG_RUNTIME_DIR") ||
                    (!configDir_.empty() && name == "XDG_CONFIG_HOME") ||
                    (ownBus && name == "DBUS_SESSION_BUS_ADDRESS");
        for (const auto& u : unsetEnv)
            drop = drop || name == u;
        for (const auto& x : extraEnv)
            drop = drop || name == x.substr(0, x.find('='));
        if (!drop)
            env.push_back(entry);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // These pointers lead into the strings of env, so env must not grow or change from here until
    // the spawn.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // argv wants writable characters, so the program name and the arguments are copied. The copies
    // have to live until the spawn, as argv only points at them.
    std::string prog = program;
    std::vector<std::string> argStrings = args;
    std::vector<char*> argv{prog.data()};
    for (auto& a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, fd, 2);
    // Standard input is empty, so the game can neither wait for the tester's terminal nor take its
    // input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // An empty workingDir keeps the folder the tests run in.
    if (!workingDir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
    // A group of its own, which the game's helpers (SDL's message box is a
    // child process) join, so that none outlives the test.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The signals the tests send act as they would from a terminal, even
    // where the tests were started with them ignored (a background job).
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    posix_spawnattr_setsigdefault(&attr, &signals);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    // Group 0 means a new group whose number is the child's own pid, which lets the destructor
    // signal the whole group through -pid_.
    posix_spawnattr_setpgroup(&attr, 0);
    // posix_spawn returns an error number, not -1, so any result but 0 is a failure.
    if (posix_spawn(&pid_, prog.c_str(), &actions, &attr, argv.data(), envp.data()) != 0)
        pid_ = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies by now; the parent reads the files by path.
    close(out);
    close(fd);
}

GameProcess::~GameProcess() {
    if (pid_ > 0) {
        // The negative pid reaches the whole group, so a helper still open goes too, even when the
        // game itself has already ended.
        kill(-pid_, SIGKILL);
        int st;
        // With a status recorded the game has already been collected by waitpid, and waiting again
        // could not find it.
        if (!status_)
            waitpid(pid_, &st, 0);
    }
    std::remove(stdoutPath_.c_str());
    std::remove(stderrPath_.c_str());
    if (!runtimeDir_.empty())
        fs::remove_all(runtimeDir_);
    if (!configDir_.empty())
        fs::remove_all(configDir_);
}

// Gives the exit status, or nothing if the game still runs at the timeout or never started. The
// first status found is kept in status_, since waitpid can report a child's end only once; later
// calls return it at once.
std::optional<int> GameProcess::WaitExit(double timeoutSeconds) {
    if (status_ || pid_ <= 0)
        return status_;
    WaitUntil(
        [&] {
            int st;
            pid_t r = waitpid(pid_, &st, WNOHANG);
            // An end by signal is told as a shell does, as 128 plus the signal's number: SIGKILL,
            // 9, gives 137.
            if (r == pid_)
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return status_.has_value();
        },
        timeoutSeconds);
    return status_;
}

bool GameProcess::Running() {
    // A timeout of 0 polls once without sleeping. If the game has just ended, this also records
    // its status for later calls.
    return pid_ > 0 && !WaitExit(0).has_value();
}

std::string GameProcess::Stdout() const {
    return ReadWholeFile(stdoutPath_);
}

std::string GameProcess::Stderr() const {
    return ReadWholeFile(stderrPath_);
}

// Starts Xvfb on a display number it picks itself, so servers running side by side do not collide,
// and returns when it is ready or has failed. The words of launcher go in front of the Xvfb
// command, so a wrapper can start it; options go at its end.
PrivateXServer::PrivateXServer(const std::string& screen, const std::vector<std::string>& options,
                               const std::vector<std::string>& launcher) {
    int fds[2];
    if (pipe(fds) != 0)
        return;
    // Xvfb writes the number of the display it chose to fd 3 once it is ready.
    std::vector<std::string> args = launcher;
    for (const char* a : {"Xvfb", "-displayfd", "3", "-screen", "0"})
        args.emplace_back(a);
    args.push_back(screen);
    args.emplace_back("-nolisten");
    args.emplace_back("tcp");
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]); // before fd 3 is made, which it may be
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // argv[0] is looked up in PATH. It is the launcher's first word when there is one, otherwise
    // Xvfb.
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its writing end: only then does the read below see the end of the pipe
    // when the server dies early, instead of waiting out the poll.
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    // Reads one byte at a time up to the newline, waiting at most 10 seconds for each.
    while (pid_ > 0 && poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    // The newline proves the number is whole: "12" and a newline give ":12". Anything less leaves
    // display_ empty.
    if (c == '\n' && !number.empty())
        display_ = ":" + number;
}

PrivateXServer::~PrivateXServer() {
    Kill();
}

// May be called by a test to take the display away in the middle of a run. Setting pid_ to -1
// makes the destructor's later call do nothing.
void PrivateXServer::Kill() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int st;
        waitpid(pid_, &st, 0);
        pid_ = -1;
        // A killed server leaves its lock file and socket behind.
        std::error_code ignored;
        fs::remove("/tmp/.X" + display_.substr(1) + "-lock", ignored);
        fs::remove("/tmp/.X11-unix/X" + display_.substr(1), ignored);
    }
}

// Windows come and go while we look at them; an error about one that has just
// gone is expected, not fatal.
static int IgnoreXErrors(Display*, XErrorEvent*) {
    return 0;
}

XSession::XSession(const char* displayName) {
    // The handler holds for the whole test process, not just this connection. Xlib's default
    // handler would end the process at the first error.
    XSetErrorHandler(IgnoreXErrors);
    // With no display named and none in the environment there is nothing to wait for, so the
    // session stays unconnected and tests can skip at once.
    if (!displayName && !std::getenv("DISPLAY"))
        return;
    // An X server that has just lost its last client may be resetting.
    WaitUntil([&] { return (display_ = XOpenDisplay(displayName)) != nullptr; }, 3.0);
}

// Auto-repeat is a setting of the whole server and outlasts this session, so a test that turns it
// off on a shared display should turn it on again.
void XSession::AutoRepeat(bool on) {
    if (on)
        XAutoRepeatOn(display_);
    else
        XAutoRepeatOff(display_);
    // Waits until the server has handled the request, so a key pressed next already meets the new
    // setting.
    XSync(display_, False);
}

XSession::~XSession() {
    if (display_)
        XCloseDisplay(display_);
}

// The process id a window states for itself, or 0 if it states none or has gone. The atom is
// looked up without being created: if it does not exist, no window can have the property.
static pid_t WindowPid(Display* d, Window w) {
    Atom pidAtom = XInternAtom(d, "_NET_WM_PID", True);
    if (pidAtom == None)
        return 0;
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    pid_t pid = 0;
    // Xlib hands 32-bit properties over as an array of longs, whatever a long's size, hence the
    // unsigned long read below.
    if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                           &data) == Success &&
        data && n == 1)
        pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return pid;
}

// The window's title, whatever encoding its property uses.
static std::string WindowTitle(Display* d, Window w) {
    // The UTF-8 name comes first, and the older property is read only when that one is missing or
    // empty.
    for (const char* prop : {"_NET_WM_NAME", "WM_NAME"}) {
        Atom a = XInternAtom(d, prop, False);
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char* data = nullptr;
        std::string title;
        // The length is counted in units of four bytes, so up to 1024 bytes of the title are read.
        if (XGetWindowProperty(d, w, a, 0, 256, False, AnyPropertyType, &type, &format, &n, &after,
                               &data) == Success &&
            data && format == 8)
            title.assign(reinterpret_cast<char*>(data), n);
        if (data)
            XFree(data);
        if (!title.empty())
            return title;
    }
    return "";
}

// The first top-level window that matches, or 0.
// A top-level window, or one a window manager has put in a frame of its own
// (a child of a top-level window).
XWindow XSession::FindTopLevel(const std::function<bool(XWindow)>& matches) {
    Window found = 0;
    // A std::function, because a lambda held in auto cannot call itself by name.
    std::function<void(Window, int)> look = [&](Window under, int depth) {
        Window root, parent, *children = nullptr;
        unsigned int count = 0;
        // A window may vanish between being listed and being asked for its children; its branch is
        // then passed over.
        if (!XQueryTree(display_, under, &root, &parent, &children, &count))
            return;
        // All windows of a level are tried before any of them is entered, so a top-level match is
        // preferred to one inside a frame. The depth test stops the search one level below the
        // top.
        for (unsigned int i = 0; i < count && !found; ++i)
            if (matches(children[i]))
                found = children[i];
        for (unsigned int i = 0; i < count && !found && depth == 0; ++i)
            look(children[i], 1);
        if (children)
            XFree(children);
    };
    look(DefaultRootWindow(display_), 0);
    return found;
}

// A pid of 0 accepts any process. The title is tested first, so the further questions to the
// server are asked only about windows that bear it.
XWindow XSession::FindWindow(const std::string& title, bool mappedOnly, pid_t pid) {
    return FindTopLevel([&](Window w) {
        return WindowTitle(display_, w) == title && (!mappedOnly || IsMapped(w)) &&
               (pid == 0 || WindowPid(display_, w) == pid);
    });
}

// Waits for a window that is viewable, not merely created, and gives 0 if none shows in time.
// Passing the pid keeps another running game with the same title from being taken.
XWindow XSession::WaitForWindow(const std::string& title, double timeoutSeconds, pid_t pid) {
    XWindow w = 0;
    WaitUntil([&] { return (w = FindWindow(title, true, pid)) != 0; }, timeoutSeconds);
    return w;
}

bool XSession::IsMapped(Window w) {
    XWindowAttributes a;
    // IsViewable requires the window's ancestors to be mapped as well, so a window in a hidden
    // frame does not count.
    return XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable;
}

Picture XSession::Capture(Window w) {
    return CaptureArea(w, w);
}

Picture XSession::CaptureOnScreen(Window w) {
    // Reading from the root gives what the screen shows in the window's place, including other
    // windows lying over it.
    return CaptureArea(w, DefaultRootWindow(display_));
}

// Window w's area, read from the drawable from (w itself, or the root).
Picture XSession::CaptureArea(Window w, Window from) {
    Picture p;
    XWindowAttributes a;
    if (!XGetWindowAttributes(display_, w, &a))
        return p;
    int x = 0, y = 0;
    Window child;
    // The image is asked for in the coordinates of from. For the window itself that is 0, 0; for
    // the root it is the place where the window lies.
    if (from != w)
        XTranslateCoordinates(display_, w, from, 0, 0, &x, &y, &child);
    // The server refuses an area it cannot read, such as one reaching off the screen. The error is
    // swallowed by the handler and the caller gets an empty Picture.
    XImage* img = XGetImage(display_, from, x, y, static_cast<unsigned>(a.width),
                            static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (!img)
        return p;
    p.Width = a.width;
    p.Height = a.height;
    p.Pixels.resize(static_cast<size_t>(p.Width) * static_cast<size_t>(p.Height));
    // The top byte is cleared, since it carries no colour. Compare such pixels with a sprite's
    // only after masking off the sprite's alpha.
    for (int y = 0; y < p.Height; ++y)
        for (int x = 0; x < p.Width; ++x)
            p.Pixels[static_cast<size_t>(y * p.Width + x)] =
                static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xFFFFFFu;
    XDestroyImage(img);
    return p;
}

// XTEST keys go to whichever window has the focus, so a test calls this before pressing any. The
// server accepts the focus only for a viewable window.
void XSession::Focus(Window w) {
    XRaiseWindow(display_, w);
    XSetInputFocus(display_, w, RevertToParent, CurrentTime);
    XSync(display_, False);
}

static void FakeKey(Display* d, const char* keysymName, bool down) {
    // The name is an X keysym name such as "space", "d" or "F12", turned into the key that bears
    // it in the server's current layout.
    KeyCode code = XKeysymToKeycode(d, XStringToKeysym(keysymName));
    XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime);
    // The server has the event when this returns, so a sleep between press and release measures
    // how long the key is really held.
    XSync(d, False);
}

void XSession::KeyDown(const char* keysymName) {
    FakeKey(display_, keysymName, true);
}
void XSession::KeyUp(const char* keysymName) {
    FakeKey(display_, keysymName, false);
}
void XSession::Tap(const char* keysymName) {
    KeyDown(keysymName);
    // Keeps the key down for a moment, so press and release do not fall together.
    SleepSeconds(0.03);
    KeyUp(keysymName);
}

void XSession::Click(Window w, int x, int y) {
    int rx = 0, ry = 0;
    Window child;
    // x and y count from the window's corner, but XTEST moves the pointer in screen coordinates.
    // The pointer stays where the click was.
    XTranslateCoordinates(display_, w, DefaultRootWindow(display_), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(display_, DefaultScreen(display_), rx, ry, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XSync(display_, False);
    SleepSeconds(0.03);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
}

// Asks as a window manager's close button does, so the game shuts down by itself and WaitExit can
// check its status. It returns before the game has acted.
void XSession::RequestClose(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window, whatever
    // events it selected.
    XSendEvent(display_, w, False, NoEventMask, &e);
    XSync(display_, False);
}

// Lays a plain white window exactly over w and returns it for Uncover, or 0 when w has gone.
Window XSession::Cover(Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display_, w, &a))
        return 0;
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display_, w, a.root, 0, 0, &x, &y, &child);
    XSetWindowAttributes set{};
    // Keeps a window manager from framing or moving the cover, which would leave part of w
    // showing.
    set.override_redirect = True;
    set.background_pixel = WhitePixel(display_, DefaultScreen(display_));
    Window cover = XCreateWindow(display_, a.root, x, y, static_cast<unsigned>(a.width),
                                 static_cast<unsigned>(a.height), 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect | CWBackPixel, &set);
    XMapRaised(display_, cover);
    XSync(display_, False);
    return cover;
}

void XSession::Uncover(Window cover) {
    XDestroyWindow(display_, cover);
    XSync(display_, False);
}

void XSession::Move(Window w, int x, int y) {
    XMoveWindow(display_, w, x, y);
    XSync(display_, False);
}

void XSession::Resize(Window w, int width, int height) {
    XResizeWindow(display_, w, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(display_, False);
}

// Only viewable windows count. The match is on the class, not the instance name stored beside it.
XWindow XSession::FindWindowOfClass(const std::string& windowClass) {
    return FindTopLevel([&](Window w) {
        XClassHint hint{};
        if (!XGetClassHint(display_, w, &hint))
            return false;
        // Compared before the strings are freed, as hint only points at memory Xlib allocated.
        const bool same = hint.res_class && windowClass == hint.res_class && IsMapped(w);
        XFree(hint.res_name);
        XFree(hint.res_class);
        return same;
    });
}

// Looks for two signs: an owner of the compositor's selection, named for the screen (_NET_WM_CM_S0
// on screen 0), or the check property that a window manager sets on the root window.
bool XSession::WindowManagerRuns() {
    int screen = DefaultScreen(display_);
    std::string cm = "_NET_WM_CM_S" + std::to_string(screen);
    if (XGetSelectionOwner(display_, XInternAtom(display_, cm.c_str(), False)) != None)
        return true;
    Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display_, RootWindow(display_, screen), check, 0, 1, False, XA_WINDOW, &type,
                       &format, &count, &after, &data);
    if (data)
        XFree(data);
    // count starts at 0 and stays there when the property is missing, so it alone gives the
    // answer.
    return count > 0;
}

// While the grab lasts, the server handles requests from this connection only, so the game's own
// requests wait. The release has to come from the same session.
void XSession::GrabServer(bool grab) {
    if (grab)
        XGrabServer(display_);
    else
        XUngrabServer(display_);
    XSync(display_, False);
}

void XSession::SetHidden(Window w, bool hidden) {
    Atom state = XInternAtom(display_, "_NET_WM_STATE", False);
    Atom hiddenAtom = XInternAtom(display_, "_NET_WM_STATE_HIDDEN", False);
    // The whole state list is replaced: by the one hidden atom, or by an empty list when hidden is
    // false. Any other state the window had is dropped.
    XChangeProperty(display_, w, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&hiddenAtom), hidden ? 1 : 0);
    XSync(display_, False);
}

// A test can spoil the files of this copy without touching the build's own. The process id keeps
// parallel runs apart, leftovers under the same name are removed first, and the caller deletes the
// folder afterwards.
std::string MakeGameCopy(const std::string& name) {
    fs::path dir =
        fs::temp_directory_path() / ("vorlane-e2e-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file(BinaryDir() + "/vorlane", dir / "vorlane");
    fs::copy(BinaryDir() + "/data", dir / "data", fs::copy_options::recursive);
    return dir.string();
}

// The distinct colours of a sprite's opaque texels, for CountColours to look for in a shot.
std::vector<uint32_t> SpriteColours(const Picture& sprite, int srcX, int srcY, int w, int h) {
    std::vector<uint32_t> colours;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            uint32_t t = sprite.At(srcX + i, srcY + j);
            if ((t >> 24) != 0xFF)
                continue;
            uint32_t rgb = t & 0xFFFFFF;
            // Leave out black and near-white: stars and text share them.
            int r = static_cast<int>(rgb >> 16), g = static_cast<int>((rgb >> 8) & 0xFF),
                b = static_cast<int>(rgb & 0xFF);
            // Near-white needs all three channels above 200: 0xC9C9C9, 201 in each, is left out,
            // while 0xC8FFFF, with red at 200, is kept.
            if (rgb == 0 || (r > 200 && g > 200 && b > 200))
                continue;
            if (std::find(colours.begin(), colours.end(), rgb) == colours.end())
                colours.push_back(rgb);
        }
    // CountColours finds colours by binary search, which needs them in order.
    std::sort(colours.begin(), colours.end());
    return colours;
}

// Counts the pixels of the area that have one of the colours, which must be sorted as
// SpriteColours returns them.
int CountColours(const Picture& shot, const std::vector<uint32_t>& colours, int x, int y, int w,
                 int h) {
    int n = 0;
    // The area is cut to the picture on all sides: x = -5 with w = 10 looks at columns 0 to 4.
    for (int j = std::max(0, y); j < y + h && j < shot.Height; ++j)
        for (int i = std::max(0, x); i < x + w && i < shot.Width; ++i)
            if (std::binary_search(colours.begin(), colours.end(), shot.At(i, j) & 0xFFFFFF))
                ++n;
    return n;
}

std::pair<int, double> FindSpriteOnColumn(const Picture& shot, const Picture& sprite, int srcX,
                                          int srcY, int w, int h, int x, int yMin, int yMax) {
    // As in FindSpriteOnRow, the first position always beats the starting score, and among equal
    // scores the topmost stays.
    std::pair<int, double> best{yMin, -1.0};
    for (int y = yMin; y <= yMax; ++y) {
        double m = SpriteMatch(shot, sprite, srcX, srcY, w, h, x, y);
        if (m > best.second)
            best = {y, m};
    }
    return best;
}

// Starts a helper found through PATH with the tester's environment, where extraEnv replaces
// entries of the same name. Returns its pid, which the caller ends with EndHelper, or -1 if it
// could not be started.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
            const std::string& logPath) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string name = std::string(*e).substr(0, std::string(*e).find('='));
        bool replaced = false;
        for (const auto& x : extraEnv)
            replaced = replaced || name == x.substr(0, x.find('='));
        if (!replaced)
            env.push_back(*e);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp, argv;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> a = args;
    for (auto& x : a)
        argv.push_back(x.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Comes after descriptor 1 is opened on the log. Sharing that one opening, the two streams
    // also share its position and do not write over each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Asks the helper to end, gives it 5 seconds, then kills it. The caller's pid is set to -1, so a
// second call does nothing.
void EndHelper(pid_t& pid) {
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int st;
    // waitpid both notices the end and collects the child, so no further wait is needed when this
    // succeeds.
    if (!WaitUntil([&] { return waitpid(pid, &st, WNOHANG) == pid; }, 5.0)) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
    }
    pid = -1;
}

// Starts weston as a window on an X display and returns once its socket exists. Nothing is thrown
// for a weston that fails to start; the reason goes to failure_, which tests read to choose
// between skipping and failing.
NestedWeston::NestedWeston(int width, int height, const std::string& displayName,
                           const std::string& shell, bool xwayland) {
    char tmpl[] = "/tmp/vorlane-e2e-weston-XXXXXX";
    if (!mkdtemp(tmpl)) { // mode 0700, as a runtime directory must be
        failure_ = "no runtime directory";
        return;
    }
    runtimeDir_ = tmpl;
    // The process id keeps the socket names of test programs running side by side apart.
    socket_ = "vorlane-e2e-" + std::to_string(getpid());
    // A configuration of its own, not the user's weston.ini. The desktop
    // shell's fade-in at start is left out: weston 16 crashes on a click that
    // lands while it is under way, as the tests click as soon as the game shows.
    const std::string config = runtimeDir_ + "/weston.ini";
    std::ofstream(config) << "[shell]\nstartup-animation=none\n";
    std::vector<std::string> args = {"weston",
                                     "--config=" + config,
                                     "--backend=x11-backend.so",
                                     "--use-pixman",
                                     "--idle-time=0",
                                     "--socket=" + socket_,
                                     "--width=" + std::to_string(width),
                                     "--height=" + std::to_string(height)};
    if (!shell.empty())
        args.push_back("--shell=" + shell);
    if (xwayland)
        args.push_back("--xwayland");
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtimeDir_};
    // Without a name, weston uses the DISPLAY the tests were started with.
    if (!displayName.empty())
        env.push_back("DISPLAY=" + displayName);
    pid_ = Spawn(args, env, runtimeDir_ + "/log");
    if (pid_ <= 0) {
        failure_ = "weston is not installed";
        return;
    }
    const fs::path socket = fs::path(runtimeDir_) / socket_;
    int st;
    // The wait also stops when weston exits, so a failed start need not take the full 10 seconds.
    // The socket is then looked for again, to tell the two outcomes apart.
    bool up =
        WaitUntil([&] { return fs::exists(socket) || waitpid(pid_, &st, WNOHANG) == pid_; }, 10.0);
    if (!up || !fs::exists(socket)) {
        std::ifstream log(runtimeDir_ + "/log");
        std::stringstream ss;
        ss << log.rdbuf();
        failure_ = "weston did not start: " + ss.str().substr(0, 2000);
    }
}

NestedWeston::~NestedWeston() {
    // Weston ends first, as its socket and log lie in the folder removed next.
    EndHelper(pid_);
    if (!runtimeDir_.empty())
        fs::remove_all(runtimeDir_);
}

// Empty while weston runs; after it ends, how it ended and the tail of its log. The text is kept
// in ended_, because the exit can be collected only once.
std::string NestedWeston::Ended() {
    int st;
    if (pid_ <= 0 || waitpid(pid_, &st, WNOHANG) != pid_)
        return ended_;
    // The process has been collected, so the destructor must not signal its number any more.
    pid_ = -1;
    std::ifstream log(runtimeDir_ + "/log");
    std::stringstream ss;
    ss << log.rdbuf();
    const std::string text = ss.str();
    // At most the last 1500 characters of the log are kept: of 4000, those from 2500 on.
    ended_ = (WIFSIGNALED(st) ? "weston was killed by signal " + std::to_string(WTERMSIG(st))
                              : "weston exited with status " + std::to_string(WEXITSTATUS(st))) +
             "; its log ends: " + text.substr(text.size() > 1500 ? text.size() - 1500 : 0);
    return ended_;
}

// Learns from weston's log which X display its Xwayland serves, as the text after the phrase. Each
// try reads the log again from the start, as it grows meanwhile. Empty if the line does not appear
// in time.
std::string NestedWeston::XwaylandDisplay(double timeoutSeconds) {
    const std::string said = "xserver listening on display ";
    std::string display;
    WaitUntil(
        [&] {
            std::ifstream log(runtimeDir_ + "/log");
            std::string line;
            while (display.empty() && std::getline(log, line))
                if (const size_t at = line.find(said); at != std::string::npos)
                    display = line.substr(at + said.size());
            return !display.empty();
        },
        timeoutSeconds);
    return display;
}

std::vector<std::string> NestedWeston::ClientEnv() const {
    // A client looks for the socket's name in its runtime directory, so the two go together.
    // Naming the directory also keeps GameProcess from making one of its own.
    return {"SDL_VIDEODRIVER=wayland", "WAYLAND_DISPLAY=" + socket_,
            "XDG_RUNTIME_DIR=" + runtimeDir_};
}

// Finds where the whole sprite matches best in the shot, with its score. Testing every position in
// full would be slow, so SpriteMatch runs only where one chosen texel already fits.
SpriteFind FindSprite(const Picture& shot, const Picture& sprite) {
    // Candidates are the places where the sprite's most saturated opaque
    // texel shows its colour; a rare colour leaves few of them.
    int ax = -1, ay = -1, best = -1;
    for (int y = 0; y < sprite.Height; ++y)
        for (int x = 0; x < sprite.Width; ++x) {
            uint32_t t = sprite.At(x, y);
            if ((t >> 24) != 0xFF)
                continue;
            int r = static_cast<int>((t >> 16) & 0xFF), g = static_cast<int>((t >> 8) & 0xFF),
                b = static_cast<int>(t & 0xFF);
            // The spread between the strongest and weakest channel: 0xFF8000 gives 255 and any
            // grey gives 0. As best starts at -1, even a grey sprite yields an anchor.
            int saturation = std::max({r, g, b}) - std::min({r, g, b});
            if (saturation > best) {
                best = saturation;
                ax = x;
                ay = y;
            }
        }
    SpriteFind found;
    // Without an opaque texel there is nothing to look for, and the result keeps its starting
    // values.
    if (ax < 0)
        return found;
    const uint32_t anchor = sprite.At(ax, ay) & 0xFFFFFF;
    // Starting at ay and ax keeps the sprite's corner, at x - ax and y - ay, from going negative.
    for (int y = ay; y < shot.Height; ++y)
        for (int x = ax; x < shot.Width; ++x) {
            if ((shot.At(x, y) & 0xFFFFFF) != anchor)
                continue;
            double m = SpriteMatch(shot, sprite, 0, 0, sprite.Width, sprite.Height, x - ax, y - ay);
            if (m > found.Score)
                found = {x - ax, y - ay, m};
            // A nearly perfect match ends the search, so of several such copies the first from the
            // top, then from the left, is returned.
            if (m > 0.99)
                return found;
        }
    return found;
}

// Enlarges by a whole factor k of at least 1, repeating each pixel k times both ways: with k = 2,
// columns 4 and 5 both come from column 2.
Picture ScaledUp(const Picture& p, int k) {
    Picture out;
    out.Width = p.Width * k;
    out.Height = p.Height * k;
    out.Pixels.resize(static_cast<size_t>(out.Width) * static_cast<size_t>(out.Height));
    for (int y = 0; y < out.Height; ++y)
        for (int x = 0; x < out.Width; ++x)
            out.Pixels[static_cast<size_t>(y * out.Width + x)] = p.At(x / k, y / k);
    return out;
}
