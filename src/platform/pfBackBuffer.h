// The device's back buffer: where its pixels live (the X server's shared
// images, or a store of its own) and how a finished frame reaches the window.
#pragma once

#include "pfResult.h"
#include "pfSharedFrames.h"
#include "pfWindow.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

constexpr int32_t BufferWidth = 640;
constexpr int32_t BufferHeight = 480;

// The back buffer's pixels. They are kept at the same place within a memory
// page as the window surface they are copied to, whatever the allocator
// hands out: a copy between buffers whose page offsets differ by a little
// runs many times slower than one between buffers at equal offsets.
class BackBufferStore {
  public:
    BackBufferStore() { std::fill_n(Pixels(), Size, 0xFF000000u); }
    uint32_t* Pixels() { return Base() + offset_ / 4; }
    const uint32_t* Pixels() const { return const_cast<BackBufferStore*>(this)->Pixels(); }
    // Moves the pixels to this byte offset within their page.
    void PlaceAt(size_t pageOffset) {
        pageOffset = pageOffset % PageBytes & ~size_t{3};
        if (pageOffset == offset_)
            return;
        uint32_t* from = Pixels();
        offset_ = pageOffset;
        std::memmove(Pixels(), from, Size * sizeof(uint32_t));
    }

  private:
    static constexpr size_t PageBytes = 4096;
    static constexpr size_t Size = static_cast<size_t>(BufferWidth) * BufferHeight;
    uint32_t* Base() {
        auto at = reinterpret_cast<uintptr_t>(storage_.get());
        return reinterpret_cast<uint32_t*>((at + PageBytes - 1) / PageBytes * PageBytes);
    }
    std::unique_ptr<uint32_t[]> storage_ = std::make_unique<uint32_t[]>(Size + 2 * PageBytes / 4);
    size_t offset_ = 0;
};

// The back buffer: the shared images where the window's display takes
// them, the store of the device's own otherwise.
struct DeviceBackBuffer {
    BackBufferStore store;
    SharedFrames* shared = nullptr;
    uint32_t sharedWindow = 0; // the window id the shared images were made for or tried; 0: none
    bool copiedLast = false;   // the last frame went by copy, not through the shared images
    DrawnArea storeDrawn;      // what was drawn into the store since its last whole clear

    DeviceBackBuffer() = default;
    DeviceBackBuffer(const DeviceBackBuffer&) = delete;
    DeviceBackBuffer& operator=(const DeviceBackBuffer&) = delete;
    ~DeviceBackBuffer() {
        CloseSharedFrames(shared);
        DropPreparedSharedFrames();
    }

    // The pixels, to be drawn into; overwritten: all of them are about to be.
    uint32_t* Target(bool overwritten) {
        return shared ? SharedBackBuffer(shared, overwritten) : store.Pixels();
    }
    // What has been drawn into those pixels since their last whole clear;
    // asked for after Target.
    DrawnArea& Drawn() { return shared ? SharedBackDrawn(shared) : storeDrawn; }
};

// Gets the shared images ready for the window where it is of the frame's size
// and frames are not going through SDL's renderer: their memory is made
// ahead, for the first frame.
void PrepareBackBuffer(HWND window);

// Shows the back buffer in the window (nothing for a handle that names
// none): through the shared images where they fill it, by a copy otherwise.
HRESULT ShowBackBuffer(DeviceBackBuffer& back, HWND window);
