// Drives the real game program in a real X server: starts it, finds its
// windows, sends real key events through XTEST, takes screenshots and checks
// what the pictures show.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

// Xlib stays out of this header: its macros clash with GoogleTest's names.
struct _XDisplay;
using XWindow = unsigned long;

// An ARGB picture: a screenshot or a decoded PNG.
struct Picture {
    int Width = 0;
    int Height = 0;
    std::vector<uint32_t> Pixels;
    uint32_t At(int x, int y) const { return Pixels[static_cast<size_t>(y * Width + x)]; }
};

bool LoadPng(const std::string& path, Picture& out);
bool SavePng(const std::string& path, const Picture& picture);

// Fraction (0..1) of the opaque texels of a source rectangle of the sprite
// that appear exactly at (x, y) of the picture. Opaque texels drawn with a
// white vertex colour reach the screen unchanged, whatever lies behind them.
double SpriteMatch(const Picture& shot, const Picture& sprite, int srcX, int srcY, int w, int h,
                   int x, int y);
// The x in [xMin, xMax] where the sprite matches best at row y, with its score.
std::pair<int, double> FindSpriteOnRow(const Picture& shot, const Picture& sprite, int srcX,
                                       int srcY, int w, int h, int y, int xMin, int xMax);
// Number of pixels in a rectangle that are brighter than black.
int LitPixels(const Picture& shot, int x, int y, int w, int h);

// A started game program.
class GameProcess {
  public:
    // Starts program with the extra environment entries ("NAME=value") and the
    // arguments; stdout and stderr go to files that Stdout() and Stderr() read back.
    // The program gets a private XDG_RUNTIME_DIR and XDG_CONFIG_HOME, and a
    // session bus address there that no bus answers, unless the test sets or
    // unsets them.
    GameProcess(const std::string& program, const std::vector<std::string>& extraEnv,
                const std::vector<std::string>& unsetEnv = {}, const std::string& workingDir = "",
                const std::vector<std::string>& args = {});
    ~GameProcess();
    // The exit status, once the process has ended within the timeout.
    std::optional<int> WaitExit(double timeoutSeconds);
    bool Running();
    std::string Stdout() const;
    std::string Stderr() const;
    pid_t Pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string stdoutPath_;
    std::string stderrPath_;
    std::string runtimeDir_; // the game's XDG_RUNTIME_DIR, when the harness made it
    std::string configDir_;  // the game's XDG_CONFIG_HOME, likewise
};

// An X server of the test's own (Xvfb, of that screen: WIDTHxHEIGHTxDEPTH),
// which the test may kill under the game.
class PrivateXServer {
  public:
    // Returns once the server takes connections. Options go to Xvfb; a
    // launcher (a command and its arguments) runs Xvfb as the program it starts.
    explicit PrivateXServer(const std::string& screen = "1024x768x24",
                            const std::vector<std::string>& options = {},
                            const std::vector<std::string>& launcher = {});
    ~PrivateXServer();
    bool Ok() const { return !display_.empty(); }
    const std::string& Display() const { return display_; } // as ":N"
    pid_t Pid() const { return pid_; }
    void Kill(); // SIGKILL, and reaped

  private:
    pid_t pid_ = -1;
    std::string display_;
};

// One connection to the X server for a test.
class XSession {
  public:
    // The display named, or DISPLAY's.
    explicit XSession(const char* displayName = nullptr);
    ~XSession();
    void AutoRepeat(bool on);
    bool Ok() const { return display_ != nullptr; }

    // A top-level window of that title belonging to the process, or 0.
    XWindow FindWindow(const std::string& title, bool mappedOnly, pid_t pid = 0);
    XWindow WaitForWindow(const std::string& title, double timeoutSeconds, pid_t pid = 0);
    bool IsMapped(XWindow w);
    Picture Capture(XWindow w);
    // What the screen shows where w lies, whatever covers it.
    Picture CaptureOnScreen(XWindow w);
    void Focus(XWindow w);
    void KeyDown(const char* keysymName);
    void KeyUp(const char* keysymName);
    void Tap(const char* keysymName);
    // A left click at (x, y) of w, through XTEST.
    void Click(XWindow w, int x, int y);
    // Sends the close request a window manager sends (WM_DELETE_WINDOW).
    void RequestClose(XWindow w);
    // A white window of another client laid over w, and its removal.
    XWindow Cover(XWindow w);
    void Uncover(XWindow cover);
    void Move(XWindow w, int x, int y);
    // Resizes w from outside, as a window manager does.
    void Resize(XWindow w, int width, int height);
    // A mapped top-level window whose WM_CLASS class is that, or 0.
    XWindow FindWindowOfClass(const std::string& windowClass);
    // Whether a window manager or a compositor runs on this display: either
    // owns the windows' states, and a compositor keeps covered windows' pictures.
    bool WindowManagerRuns();
    // Stops the X server answering any other client, or lets it go on.
    void GrabServer(bool grab);
    // Marks w hidden (minimised) or not in its window-manager state, as a
    // window manager does.
    void SetHidden(XWindow w, bool hidden);

  private:
    Picture CaptureArea(XWindow w, XWindow from);
    XWindow FindTopLevel(const std::function<bool(XWindow)>& matches);
    _XDisplay* display_ = nullptr;
};

// weston nested in an X server (DISPLAY's, or the one named) through its X11
// backend, with a runtime directory of its own; its output is a window of
// that X server. The shell is weston's desktop shell unless named
// ("kiosk-shell.so" makes every window fill the output).
class NestedWeston {
  public:
    // With xwayland, weston also serves X clients through Xwayland.
    NestedWeston(int width, int height, const std::string& displayName = "",
                 const std::string& shell = "", bool xwayland = false);
    ~NestedWeston();
    // Empty when weston runs; otherwise why not.
    const std::string& Failure() const { return failure_; }
    // The environment entries that send an SDL program to this compositor.
    std::vector<std::string> ClientEnv() const;
    pid_t Pid() const { return pid_; }
    // The X display (":N") weston's Xwayland listens on, once its log names
    // it; empty if it does not within the time.
    std::string XwaylandDisplay(double timeoutSeconds);
    // Empty while weston runs; once it has ended, how, with the end of its log.
    std::string Ended();

  private:
    pid_t pid_ = -1;
    std::string runtimeDir_, socket_, failure_, ended_;
};

// Where the sprite's opaque texels appear in the picture, searched over all
// of it, with the fraction that matched; a score below 0 when nowhere.
struct SpriteFind {
    int X = 0, Y = 0;
    double Score = -1.0;
};
SpriteFind FindSprite(const Picture& shot, const Picture& sprite);
// The picture with each pixel made a k x k block.
Picture ScaledUp(const Picture& p, int k);

// Starts a helper program with the environment plus extraEnv; its output goes
// to the log file. -1 when it cannot be started.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
            const std::string& logPath);
// SIGTERM, then SIGKILL after 5 s; reaped. Nothing when pid is not above 0.
void EndHelper(pid_t& pid);

// Polls the condition every 10 ms until it holds or the timeout passes.
bool WaitUntil(const std::function<bool()>& condition, double timeoutSeconds);
void SleepSeconds(double seconds);

// A temporary directory with a private copy of the program and its data, for
// runs with broken data files.
std::string MakeGameCopy(const std::string& name);
std::string BinaryDir();
std::string SourceDir();

// Distinct colours of a sprite's opaque texels, and how many pixels of a
// picture's rectangle show one of them.
std::vector<uint32_t> SpriteColours(const Picture& sprite, int srcX, int srcY, int w, int h);
int CountColours(const Picture& shot, const std::vector<uint32_t>& colours, int x, int y, int w,
                 int h);
// The best-matching y in [yMin, yMax] for the sprite at column x.
std::pair<int, double> FindSpriteOnColumn(const Picture& shot, const Picture& sprite, int srcX,
                                          int srcY, int w, int h, int x, int yMin, int yMax);
