// Showing finished frames in the main window, over its whole client area:
// scaled by the nearest pixel when the window is not the frame's size, its
// shape kept, black bars beside it. Where SDL has a real window framebuffer
// (X11) a frame is copied into the window's surface on the caller's thread,
// and a presentation thread hands it to the display, so that the caller can
// draw the next frame meanwhile; at most one frame is on its way, and the
// next presentation first waits for it. On Wayland without a GPU a frame is
// copied into a shared-memory buffer and committed to the window's surface,
// with no OpenGL. Elsewhere (Wayland with a GPU, X servers whose
// pixels are not laid out like the frame's, or SDL_FRAMEBUFFER_ACCELERATION
// set to 1 or a renderer's name) an SDL renderer shows the frame, on the
// caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct SDL_Window;

// Where there is no GPU, the only OpenGL is Mesa's software one, which
// splits each frame over a thread per core: for one texture over the window
// the handing out and waiting costs more than the drawing, some twice the CPU
// of the same frames drawn on one thread. This keeps it to the game's thread;
// it runs before the window is made, as SDL may start OpenGL with it (Wayland).
void DrawSoftwareOpenGlOnOneThread();

// Chooses how frames of width x height reach the window and makes what that
// needs. False, with SDL's reason in SDL_GetError(), when no way works.
bool PreparePresentation(SDL_Window* window, int32_t width, int32_t height);

// Shows a frame of width x height X8R8G8B8 pixels, row by row, in the
// window. False when nothing can show it there.
bool PresentFrame(SDL_Window* window, const uint32_t* pixels, int32_t width, int32_t height);

// Whether the frames go through an SDL renderer rather than the window surface.
bool PresentingThroughRenderer();

// Where within a memory page the window surface's pixels start, as last
// seen by PresentFrame (0 before). A frame kept at the same place in its
// page is copied at full speed; some other offsets make the copy many times
// slower.
size_t PresentationPageOffset();

// Whether the display has stopped taking the frames shown (a Wayland
// compositor that asks for none): nobody sees the window.
bool PresentationUnseen();

// Waits until the frame last presented has gone to the display.
void FinishPresentation();

// Finishes the presentation, ends its thread and lets go of the renderer;
// the next PresentFrame chooses again. Runs before the window is destroyed.
void EndPresentation();
