// The program's entry point: reads the options, runs Main and reports
// any error that reaches it.
#include "modD3D8.h"
#include "modDigest.h"
#include "modMain.h"
#include "modMusic.h"
#include "pfDirectMusic.h"
#include "pfMessageBox.h"
#include "pfSettings.h"
#include "pfTape.h"
#include "pfWindow.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

const char Usage[] = "Usage: vorlane [--fullscreen] [--scale N] [--low-power] [--no-music]\n"
                     "               [--record FILE | --replay FILE | --timedemo FILE]\n"
                     "       vorlane --help | --version\n"
                     "A small space shoot-'em-up: W, A, S and D or the arrow keys move the\n"
                     "ship, Space fires, P or Pause pauses a game and plays on. On a gamepad\n"
                     "the D-pad or the left stick moves, the south button (A on an Xbox\n"
                     "layout, cross on a PlayStation one) or Start fires and starts, Back\n"
                     "pauses.\n"
                     "F12 saves the frame as a PNG in the pictures folder.\n"
                     "\n"
                     "  --fullscreen     fill the screen, at the desktop's own resolution\n"
                     "                   (F11 or Alt+Enter switches it on and off)\n"
                     "  --scale N        a window N times 640 x 480, N from 1 (the default) to 8\n"
                     "  --low-power      draw a frame only when the game's clock steps, 64 a\n"
                     "                   second, or when a key comes, not as fast as it can\n"
                     "  --no-music       play without music: no sound device is opened\n"
                     "  --record FILE    play, and keep the run on tape in FILE\n"
                     "  --replay FILE    show the run on tape in FILE at its own speed; the\n"
                     "                   keys do nothing but close, F11 and F12\n"
                     "  --timedemo FILE  replay FILE flat out without music, then print the\n"
                     "                   passes, seconds, passes per second, CPU seconds per\n"
                     "                   1000 passes and the final score\n"
                     "  --help           show this help and exit\n"
                     "  --version        show the version and exit\n";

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

TapeMode Tape = TapeMode::Off;
std::string TapeFile;

// One tape option, with its file.
void ReadTapeOption(TapeMode mode, std::string_view option, int& i, int argc, char** argv) {
    if (Tape != TapeMode::Off)
        UsageError("only one of --record, --replay and --timedemo");
    if (i + 1 == argc || argv[i + 1][0] == '\0')
        UsageError(std::string(option) + " needs a file");
    Tape = mode;
    TapeFile = argv[++i];
}

// Reads the options from left to right; --help and --version act at once.
// What they leave unsaid comes from the settings file, and the command line
// is never written back to it.
void ReadOptions(int argc, char** argv) {
    std::optional<int32_t> scale;
    std::optional<bool> fullscreen, lowPower, music;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help") {
            std::fputs(Usage, stdout);
            std::exit(0);
        } else if (arg == "--version") {
            std::puts("vorlane " VORLANE_VERSION);
            std::exit(0);
        } else if (arg == "--low-power") {
            lowPower = true;
        } else if (arg == "--fullscreen") {
            fullscreen = true;
        } else if (arg == "--no-music") {
            music = false;
        } else if (arg == "--scale") {
            if (i + 1 == argc)
                UsageError("--scale needs a number");
            scale = ParseScale(argv[++i]);
        } else if (arg.starts_with("--scale=")) {
            scale = ParseScale(arg.substr(8));
        } else if (arg == "--record") {
            ReadTapeOption(TapeMode::Record, arg, i, argc, argv);
        } else if (arg == "--replay") {
            ReadTapeOption(TapeMode::Replay, arg, i, argc, argv);
        } else if (arg == "--timedemo") {
            ReadTapeOption(TapeMode::Timedemo, arg, i, argc, argv);
            music = false; // flat out, whatever the settings say
        } else if (arg.starts_with("-")) {
            UsageError("unknown option '" + std::string(arg) + "'");
        } else {
            UsageError("unexpected argument '" + std::string(arg) + "'");
        }
    }
    const Settings saved = LoadSettings();
    SetMainWindowDisplay(scale.value_or(saved.Scale), fullscreen.value_or(saved.Fullscreen));
    SetLowPower(lowPower.value_or(saved.LowPower));
    MusicTurnedOff = !music.value_or(saved.Music);
}

// The timedemo's one line: passes, seconds, passes per second, CPU seconds
// per 1000 passes, and the score of the last game (or of the one in play).
void PrintTimedemo() {
    TimedemoFigures f = TimedemoResult();
    double perSecond = f.Seconds > 0 ? static_cast<double>(f.Passes) / f.Seconds : 0;
    double cpuPer1000 = f.Passes > 0 ? f.CpuSeconds * 1000 / static_cast<double>(f.Passes) : 0;
    std::printf("timedemo: %llu passes, %.2f s, %.0f passes/s, %.3f CPU s per 1000 passes, "
                "final score %d\n",
                static_cast<unsigned long long>(f.Passes), f.Seconds, perSecond, cpuPer1000,
                TitleScreen != VbFalse ? FinalScore : Score);
}

} // namespace

int main(int argc, char** argv) {
    NameApplication();
    ReadOptions(argc, argv);
    SetWorldDigest(WorldDigest);
    StartTape(Tape, TapeFile, VORLANE_VERSION);
    // The SoundFont's headers and the first frames' images are read while
    // the window comes up.
    if (!MusicTurnedOff)
        ReadMusicAhead();
    ReadGraphicsAhead();
    std::string text;
    try {
        Main();
        FinishTape();
        if (Tape == TapeMode::Timedemo)
            PrintTimedemo();
        return 0;
    } catch (const VbError& e) {
        text = "Run-time error " + std::to_string(e.Number) + ":\n\n" + e.Description;
        if (!e.File.empty())
            text += "\n\nFile: " + e.File;
    } catch (const std::exception& e) {
        text = std::string("Run-time error:\n\n") + e.what();
    }
    FinishTape(); // the run up to the error, to replay it
    MsgBox(text, MsgBoxStyle::Critical, "vorlane");
    std::fflush(stderr);
    // An error ends the program at once, without the orderly clean-up.
    _exit(1);
}
