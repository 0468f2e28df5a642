// The program's entry point: reads the options, runs Main and reports
// any error that reaches it.
#include "modMain.h"
#include "modMusic.h"
#include "pfDirectMusic.h"
#include "pfMessageBox.h"
#include "pfWindow.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

const char Usage[] = "Usage: vorlane [--fullscreen] [--scale N] [--low-power] [--no-music]\n"
                     "       vorlane --help | --version\n"
                     "A small space shoot-'em-up: W, A, S and D move the ship, Space fires.\n"
                     "On a gamepad the D-pad or the left stick moves, the south button (A on\n"
                     "an Xbox layout, cross on a PlayStation one) or Start fires and starts.\n"
                     "\n"
                     "  --fullscreen  fill the screen, at the desktop's own resolution\n"
                     "                (F11 or Alt+Enter switches it on and off)\n"
                     "  --scale N     a window N times 640 x 480, N from 1 (the default) to 8\n"
                     "  --low-power   draw a frame only when the game's clock steps, 64 a second,\n"
                     "                or when a key comes, not as fast as the machine can\n"
                     "  --no-music    play without music: no sound device is opened\n"
                     "  --help        show this help and exit\n"
                     "  --version     show the version and exit\n";

// A bad command line: what is wrong, then the usage, on standard error.
[[noreturn]] void UsageError(const std::string& problem) {
    std::fprintf(stderr, "vorlane: %s\n%s", problem.c_str(), Usage);
    std::exit(2);
}

// A whole number from 1 to MaxWindowScale, written as digits only.
int32_t ParseScale(std::string_view text) {
    int32_t scale = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), scale);
    if (error != std::errc() || end != text.data() + text.size() || scale < 1 ||
        scale > MaxWindowScale)
        UsageError("the scale must be a whole number from 1 to " + std::to_string(MaxWindowScale) +
                   ", not '" + std::string(text) + "'");
    return scale;
}

// Reads the options from left to right; --help and --version act at once.
void ReadOptions(int argc, char** argv) {
    int32_t scale = 1;
    bool fullscreen = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help") {
            std::fputs(Usage, stdout);
            std::exit(0);
        } else if (arg == "--version") {
            std::puts("vorlane " VORLANE_VERSION);
            std::exit(0);
        } else if (arg == "--low-power") {
            SetLowPower(true);
        } else if (arg == "--fullscreen") {
            fullscreen = true;
        } else if (arg == "--no-music") {
            MusicTurnedOff = true;
        } else if (arg == "--scale") {
            if (i + 1 == argc)
                UsageError("--scale needs a number");
            scale = ParseScale(argv[++i]);
        } else if (arg.starts_with("--scale=")) {
            scale = ParseScale(arg.substr(8));
        } else if (arg.starts_with("-")) {
            UsageError("unknown option '" + std::string(arg) + "'");
        } else {
            UsageError("unexpected argument '" + std::string(arg) + "'");
        }
    }
    SetMainWindowDisplay(scale, fullscreen);
}

} // namespace

int main(int argc, char** argv) {
    NameApplication();
    ReadOptions(argc, argv);
    // The SoundFont's headers are read while the window and textures come up.
    if (!MusicTurnedOff)
        ReadMusicAhead();
    std::string text;
    try {
        Main();
        return 0;
    } catch (const VbError& e) {
        text = "Run-time error " + std::to_string(e.Number) + ":\n\n" + e.Description;
        if (!e.File.empty())
            text += "\n\nFile: " + e.File;
    } catch (const std::exception& e) {
        text = std::string("Run-time error:\n\n") + e.what();
    }
    MsgBox(text, MsgBoxStyle::Critical, "vorlane");
    std::fflush(stderr);
    // An error ends the program at once, without the orderly clean-up.
    _exit(1);
}
