// Frames shown on Wayland through shared-memory buffers of our own, attached
// to the surface of SDL's window: a copy of each frame and a commit, with no
// OpenGL at all. Where the only OpenGL is Mesa's software one this costs a
// fraction of drawing the frame as a texture. The compositor's frame
// callbacks tell whether anybody sees the window.
#pragma once

#include <cstdint>

struct SDL_Window;
struct WaylandFrames;

// Buffers for a Wayland window, or nullptr (with the reason in SDL_GetError())
// where the window is not a Wayland one or the compositor offers no shared
// memory.
WaylandFrames* OpenWaylandFrames(SDL_Window* window);

// Lets the buffers and their event queue go; runs before the window is destroyed.
void CloseWaylandFrames(WaylandFrames* frames);

// A buffer the compositor has done with, of the window's size in pixels
// (width x height X8R8G8B8, rows of width pixels), to fill with the next
// frame; nullptr when the compositor still holds every buffer, and the frame
// is then not shown. Takes the compositor's answers that have come, never
// waiting for them.
uint32_t* WaylandBackBuffer(WaylandFrames* frames, int32_t& width, int32_t& height);

// Shows the buffer WaylandBackBuffer gave last. A connection to the
// compositor that has failed, here or in WaylandBackBuffer, ends the game
// with the lost-display line, as the window's events would.
void CommitWaylandFrame(WaylandFrames* frames);

// Whether the compositor has not asked for a frame for a while (a quarter of
// a second after one was shown): the window is minimised, hidden or on no
// output, and nobody sees it.
bool WaylandFramesUnseen(const WaylandFrames* frames);
