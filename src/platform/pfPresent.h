// Showing finished frames in the main window. A frame is copied into the
// window's surface on the caller's thread, and a presentation thread hands it
// to the display, so that the caller can draw the next frame meanwhile. At
// most one frame is on its way: the next presentation first waits for it.
#pragma once

#include <cstddef>
#include <cstdint>

struct SDL_Window;

// Copies a frame of width x height X8R8G8B8 pixels, row by row, into the
// window surface (its top-left corner, clipped to the surface) and has it
// shown. False when the window has no surface to draw on.
bool PresentFrame(SDL_Window* window, const uint32_t* pixels, int32_t width, int32_t height);

// Where within a memory page the window surface's pixels start, as last
// seen by PresentFrame (0 before). A frame kept at the same place in its
// page is copied at full speed; some other offsets make the copy many times
// slower.
size_t PresentationPageOffset();

// Waits until the frame last presented has gone to the display.
void FinishPresentation();

// Finishes the presentation and ends its thread; the next PresentFrame
// starts it again. Runs before the window is destroyed.
void EndPresentation();
