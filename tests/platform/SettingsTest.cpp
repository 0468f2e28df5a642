// The settings file: read as outside input, written whole when the player
// changes fullscreen, and never half written.
#include "pfSettings.h"
#include "pfSettingsTesting.h"
#include "pfWindow.h"
#include "pfWindowTesting.h"
#include "support/OutputCapture.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// Gives each test an empty configuration folder of its own, so the player's real settings file is
// neither read nor written. The members are public because the lambdas in the table of bad files
// reach them through a SettingsTest reference.
class SettingsTest : public ::testing::Test {
  public:
    void SetUp() override {
        char dir[] = "/tmp/vorlane-settings-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        Home = dir;
        setenv("XDG_CONFIG_HOME", Home.c_str(), 1);
        File = Home + "/vorlane/settings.conf";
    }
    void TearDown() override {
        unsetenv("XDG_CONFIG_HOME");
        SetTestBeforeSettingsRename(nullptr);
        fs::permissions(Home, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(Home);
    }
    // Binary mode keeps carriage returns and zero bytes exactly as a test gives them. An existing
    // file is replaced, not added to.
    void Write(const std::string& text) {
        fs::create_directories(Home + "/vorlane");
        std::ofstream(File, std::ios::binary) << text;
    }
    std::string Read() {
        std::ifstream in(File, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::string Home, File;
};

// Compares field by field, so a new setting must be added here or the tests will pass whatever its
// value is.
bool operator==(const Settings& a, const Settings& b) {
    return a.Fullscreen == b.Fullscreen && a.Scale == b.Scale && a.LowPower == b.LowPower &&
           a.Music == b.Music;
}

} // namespace

TEST_F(SettingsTest, AGoodFileIsReadAndAMissingOneGivesTheDefaultsSilently) {
    Settings s;
    EXPECT_EQ(OutputOf([&] { s = LoadSettings(); }), "");
    EXPECT_TRUE(s == Settings{});
    // One text covers the allowed variations: a comment, an empty line, leading blanks, no blanks
    // around the equals sign, a carriage return, a trailing tab and a last line without a newline.
    Write("# mine\n\n  fullscreen = yes\nscale=3\r\nlow-power =on\t\nmusic = no");
    EXPECT_EQ(OutputOf([&] { s = LoadSettings(); }), "");
    EXPECT_TRUE(s == (Settings{true, 3, true, false}));
    setenv("XDG_CONFIG_HOME", "relative", 1); // not a path: the home's .config
    const char* home = std::getenv("HOME");
    // The old value is copied first, since the pointer from getenv may no longer hold it once
    // setenv has run. HOME is put back in this test because TearDown does not touch it.
    const std::string was = home ? home : "";
    setenv("HOME", "/home/player", 1);
    EXPECT_EQ(SettingsPath(), "/home/player/.config/vorlane/settings.conf");
    if (home)
        setenv("HOME", was.c_str(), 1);
    else
        unsetenv("HOME");
}

// Each file the game cannot use: one line naming it and why, and the defaults.
TEST_F(SettingsTest, EachBadFileGetsOneLineAndTheDefaults) {
    struct Case {
        const char* name;
        std::function<void(SettingsTest&)> make;
        const char* why;
    };
    // The control character case passes its length, 12, because a plain C string would end at the
    // zero byte. The TooLarge case is a single comment one byte over the limit, so nothing but its
    // size can be the reason for refusing it.
    const Case cases[] = {
        {"NotKeyAndValue", [](SettingsTest& t) { t.Write("fullscreen yes\n"); },
         "line 1 is not 'key = value'"},
        {"ControlCharacter", [](SettingsTest& t) { t.Write(std::string("scale = 2\n\0\n", 12)); },
         "line 2 holds a control character"},
        {"UnknownKey", [](SettingsTest& t) { t.Write("scale = 2\nvolume = 7\n"); },
         "line 2: unknown setting 'volume'"},
        {"UnknownValue", [](SettingsTest& t) { t.Write("fullscreen = maybe\n"); },
         "'maybe' is not a value of fullscreen"},
        {"ScaleOutOfRange", [](SettingsTest& t) { t.Write("scale = 9\n"); },
         "'9' is not a value of scale"},
        {"TooLarge", [](SettingsTest& t) { t.Write("#" + std::string(MaxSettingsBytes, 'x')); },
         "it is larger than 4096 bytes"},
        {"Directory", [](SettingsTest& t) { fs::create_directories(t.File); },
         "it is not a regular file"},
        {"Pipe",
         [](SettingsTest& t) {
             // mkfifo does not make parent folders, so the folder has to exist first.
             fs::create_directories(t.Home + "/vorlane");
             mkfifo(t.File.c_str(), 0644); // nobody writes: a read would wait for ever
         },
         "it is not a regular file"},
        {"Unreadable",
         [](SettingsTest& t) {
             t.Write("scale = 2\n");
             fs::permissions(t.File, fs::perms::none);
         },
         "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away what the case before left at this path, be it a file, a folder or a pipe.
        fs::remove_all(Home + "/vorlane");
        c.make(*this);
        if (std::string(c.name) == "Unreadable" && geteuid() == 0)
            continue; // root reads any file
        // Starts from values that are not the defaults, so the check below passes only if
        // LoadSettings really returned them. Cases with a good "scale = 2" before the bad line
        // also show that nothing from a refused file is kept.
        Settings s{true, 5, true, false};
        std::string said = OutputOf([&] { s = LoadSettings(); });
        EXPECT_TRUE(s == Settings{});
        EXPECT_EQ(said, "vorlane: the settings file " + File + " is not used (" +
                            (std::string(c.why).starts_with("'") ? "line 1: " : "") + c.why +
                            "); the defaults are\n");
    }
}

// F11 is remembered with the file's own settings, never the command line's,
// and the next start opens the window fullscreen.
TEST_F(SettingsTest, FullscreenIsRememberedForTheNextStart) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    Write("scale = 2\nmusic = no\n");
    ASSERT_TRUE(LoadSettings() == (Settings{false, 2, false, false}));
    // Scale 1 differs from the file's 2 on purpose: if the window's scale found its way into the
    // saved file, the comparison below would see "scale = 1".
    SetMainWindowDisplay(1, false); // as if the command line said --scale 1
    try {
        CreateMainWindow("Vorlane by Tamberk", 640, 480);
    } catch (const std::exception& e) {
        GTEST_SKIP() << e.what();
    }
    // The key press is built by hand and passed straight to the window's handler, so the test
    // needs no keyboard or event loop.
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = SDLK_F11;
    TestHandleEvent(e);
    DestroyMainWindow();
    // The file is written anew with all four settings, so low-power appears with its default
    // although the old file did not mention it.
    EXPECT_EQ(Read(), "# Vorlane's settings; the command line wins for its run.\n"
                      "fullscreen = yes\nscale = 2\nlow-power = no\nmusic = no\n");

    const Settings next = LoadSettings();
    ASSERT_TRUE(next == (Settings{true, 2, false, false}));
    SetMainWindowDisplay(1, next.Fullscreen);
    CreateMainWindow("Vorlane by Tamberk", 640, 480);
    SDL_Window* window = SDL_GetWindowFromID(static_cast<Uint32>(MainWindowHandle()));
    ASSERT_NE(window, nullptr);
    EXPECT_NE(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN, 0u);
    TestHandleEvent(e); // and off again, remembered too
    DestroyMainWindow();
    EXPECT_FALSE(LoadSettings().Fullscreen);
    // The display choice and window state outlast this test within the process, so both are put
    // back for the tests that follow.
    SetMainWindowDisplay(1, false);
    TestResetWindowState();
}

// Killed between writing the new file and renaming it, the game leaves the
// old file as it was; a folder that cannot be written gets one line.
TEST_F(SettingsTest, ACrashWhileWritingLeavesTheOldFile) {
    const std::string old = "fullscreen = no\nscale = 3\n";
    Write(old);
    // The save runs in a child process because the hook ends the process it runs in. The hook is
    // set only in the child's copy of memory, so the parent can go on to inspect the file.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // _exit stops at once, without destructors, exit handlers or flushing of buffers, much as
        // a kill would. Status 9 means the hook was reached, while the 0 below would mean that the
        // save finished without it.
        SetTestBeforeSettingsRename([] { _exit(9); });
        LoadSettings();
        RememberFullscreen(true);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << "did not stop before the rename";
    EXPECT_EQ(Read(), old);
    // Settings that the old file leaves out come back as defaults: low power off and music on.
    EXPECT_TRUE(LoadSettings() == (Settings{false, 3, false, true}));

    setenv("XDG_CONFIG_HOME", "/proc/vorlane-settings", 1); // no folder can be made there
    LoadSettings();
    const std::string said = OutputOf([] { RememberFullscreen(true); });
    EXPECT_TRUE(said.starts_with("vorlane: cannot save the settings to "
                                 "/proc/vorlane-settings/vorlane/settings.conf: "))
        << said;
    // The first newline must also be the last character, which rules out a second line.
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line";
}
