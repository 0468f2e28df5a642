// Modal message boxes through SDL, and the signal handling that lets SIGTERM
// and SIGINT end the program while one is up.
#include "pfMessageBox.h"
#include "pfImageReadAhead.h"
#include "pfMessageBoxTesting.h"
#include "pfMusicReadAhead.h"
#include "pfWindowFrame.h"
#include "pfWindowInternal.h"

#include <SDL.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

std::function<void(const std::string&, MsgBoxStyle, const std::string&)> MessageBoxHook;

// While a message box is up SDL runs its own event loop, or waits for the
// helper program (zenity) it started, and neither ends on SIGTERM or SIGINT.
// This handler ends the program with the shell's status for the signal, and
// asks the helper, a child of the thread showing the box, to end as well.
char BoxChildrenPath[64];

void EndDuringMessageBox(int signal) {
    int fd = open(BoxChildrenPath, O_RDONLY);
    if (fd >= 0) {
        char list[256];
        ssize_t n = read(fd, list, sizeof list);
        close(fd);
        // Process ids, each followed by a space; a cut-off last one is dropped.
        pid_t pid = 0;
        for (ssize_t i = 0; i < n; ++i) {
            if (list[i] >= '0' && list[i] <= '9') {
                pid = pid * 10 + (list[i] - '0');
            } else {
                if (pid > 0)
                    kill(pid, SIGTERM);
                pid = 0;
            }
        }
    }
    _exit(128 + signal);
}

// Has the signal end the program while the box is up, unless the program was
// started to ignore it (SIGINT in a shell's background job); old keeps what
// it did before.
void CatchDuringMessageBox(int signal, struct sigaction& old) {
    struct sigaction end = {};
    end.sa_handler = EndDuringMessageBox;
    sigemptyset(&end.sa_mask);
    sigaction(signal, nullptr, &old);
    if (old.sa_handler != SIG_IGN)
        sigaction(signal, &end, nullptr);
}

void ShowMessageBoxUntilClosed(Uint32 flags, const std::string& caption, const std::string& text) {
    std::snprintf(BoxChildrenPath, sizeof BoxChildrenPath, "/proc/self/task/%d/children",
                  static_cast<int>(gettid()));
    struct sigaction oldTerm = {};
    struct sigaction oldInt = {};
    CatchDuringMessageBox(SIGTERM, oldTerm);
    CatchDuringMessageBox(SIGINT, oldInt);
    SDL_ShowSimpleMessageBox(flags, caption.c_str(), text.c_str(), nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    sigaction(SIGINT, &oldInt, nullptr);
}

} // namespace

void MsgBox(const std::string& text, MsgBoxStyle style, const std::string& caption) {
    if (MessageBoxHook) {
        MessageBoxHook(text, style, caption);
        return;
    }
    // An error that came of a compositor gone away is that loss, and no box can show.
    if (DisplayConnectionLost(MainSdlWindow()))
        EndForLostDisplay();
    // SDL shows the box from a child it forks, which has none of the other
    // threads: a read-ahead still busy in FluidSynth, libpng or the allocator
    // could hold a lock the child would then wait for forever. They are waited
    // for before the message is written, so the box follows the message at once.
    FinishReadAhead();
    FinishImageReadAhead();
    // SDL may report a box shown that nobody saw (zenity without a display).
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    Uint32 flags = style == MsgBoxStyle::Critical ? SDL_MESSAGEBOX_ERROR : 0;
    // An X server SDL's video refuses (SDL 3 at 8-bit colour maps) can still
    // show SDL's box, which opens a connection of its own. Without a display
    // SDL would only run helpers that complain.
    if (OpenDisplayForMessageBox() || XServerReachable())
        ShowMessageBoxUntilClosed(flags, caption, text);
}

void SetTestMessageBoxHook(
    std::function<void(const std::string&, MsgBoxStyle, const std::string&)> hook) {
    MessageBoxHook = std::move(hook);
}
