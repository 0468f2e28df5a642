// The pause: the game's clock held, the music held, and the frame dimmed.
#include "pfPause.h"

#include "pfMusicEngine.h"
#include "pfTickInternal.h"

#include <cstddef>

namespace {

bool Shown = false; // the paused picture is in the window

void Hold(bool held) {
    HoldTick(held);
    MusicHeld.store(held, std::memory_order_relaxed);
    Shown = false;
}

} // namespace

void TogglePause(bool (*allowed)()) {
    if (TickHeld())
        Hold(false);
    else if (allowed && allowed())
        Hold(true);
}

bool GamePaused() {
    return TickHeld();
}

void EndPause() {
    if (TickHeld())
        Hold(false);
}

void DimFrame(uint32_t* pixels, int32_t width, int32_t height) {
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t i = 0; i < n; ++i)
        pixels[i] = (pixels[i] >> 1) & 0x7F7F7Fu;
}

bool PausedFrameDue() {
    return !Shown;
}

void PausedFrameShown() {
    Shown = true;
}

void ShowPausedFrameAgain() {
    Shown = false;
}
