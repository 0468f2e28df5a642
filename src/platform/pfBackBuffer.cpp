// Showing the back buffer: shared images for a window of the frame's size on
// a display that takes them, a copy placed to match the window surface otherwise.
#include "pfBackBuffer.h"

#include "pfPause.h"
#include "pfPresent.h"
#include "pfWindowInternal.h"

#include <SDL.h>

namespace {

// Lets the shared images go, their content kept in the store.
void DropSharedFrames(DeviceBackBuffer& back) {
    std::memcpy(back.store.Pixels(), SharedBackBuffer(back.shared, false),
                sizeof(uint32_t) * BufferWidth * BufferHeight);
    ForgetDrawn(back.storeDrawn);
    CloseSharedFrames(back.shared);
    back.shared = nullptr;
}

// Whether frames go to this window through the shared images, made on the
// first frame of each window that is the frame's size; the back buffer's
// content goes along. A window of any other size takes a scaled copy, so
// there they, and their connection, are let go (and made again if the window
// returns to the frame's size).
bool SharedFramesFor(DeviceBackBuffer& back, SDL_Window* current, bool fits) {
    const uint32_t id = fits ? SDL_GetWindowID(current) : 0;
    if (id == back.sharedWindow)
        return back.shared != nullptr;
    if (back.shared)
        DropSharedFrames(back);
    back.sharedWindow = id;
    if (!fits) {
        DropPreparedSharedFrames(); // made for a window of the frame's size
        return false;
    }
    back.shared = OpenSharedFrames(current, BufferWidth, BufferHeight);
    if (back.shared)
        std::memcpy(SharedBackBuffer(back.shared, true), back.store.Pixels(),
                    sizeof(uint32_t) * BufferWidth * BufferHeight);
    return back.shared != nullptr;
}

} // namespace

void PrepareBackBuffer(HWND window) {
    SDL_Window* current = SdlWindowFromHandle(window);
    if (!current || PresentingThroughRenderer())
        return;
    int w = 0, h = 0;
    SDL_GetWindowSize(current, &w, &h);
    if (w == BufferWidth && h == BufferHeight)
        PrepareSharedFrames(current, BufferWidth, BufferHeight);
}

HRESULT ShowBackBuffer(DeviceBackBuffer& back, HWND window) {
    SDL_Window* current = SdlWindowFromHandle(window);
    if (!current)
        return D3D_OK; // no window: nothing to show
    int w = 0, h = 0;
    SDL_GetWindowSize(current, &w, &h);
    // The shared images fill a window of the frame's size; any other goes
    // the copying way, which scales.
    const bool fits = w == BufferWidth && h == BufferHeight;
    if (GamePaused()) {
        if (!PausedFrameDue())
            return D3D_OK;
        DimFrame(back.Target(false), BufferWidth, BufferHeight);
        ForgetDrawn(back.Drawn());
        PausedFrameShown();
    }
    if (!PresentingThroughRenderer() && SharedFramesFor(back, current, fits)) {
        if (back.copiedLast)
            FinishPresentation(); // the frame sent the other way is shown before this one
        back.copiedLast = false;
        PresentSharedFrame(back.shared);
        return D3D_OK;
    }
    back.copiedLast = true;
    if (!PresentFrame(current, back.Target(false), BufferWidth, BufferHeight))
        return E_FAIL;
    if (!back.shared)
        back.store.PlaceAt(PresentationPageOffset());
    return D3D_OK;
}
