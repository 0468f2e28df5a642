// Frames drawn straight into memory the X server shares with the game (the
// MIT-SHM extension): two images of the frame's size, shown in turn, so that
// drawing one frame overlaps the server reading the one before, and no copy
// of the frame is made. The images are the device's back buffer; they keep
// its content from frame to frame, as a copying swap does.
#pragma once

#include "pfDrawnArea.h"

#include <cstdint>

struct SDL_Window;
struct SharedFrames;

// Two shared images of width x height for the window, or nullptr where the
// display cannot take them: not X11, no MIT-SHM, a server that cannot reach
// the game's memory (on another machine), or a window whose pixels are not
// laid out like X8R8G8B8. The images start black.
SharedFrames* OpenSharedFrames(SDL_Window* window, int32_t width, int32_t height);
// Makes the two images' memory ahead, for the next OpenSharedFrames of that
// size, and brings its pages in on a thread of its own meanwhile; nothing
// where the window is not on X11. OpenSharedFrames uses it or lets it go.
void PrepareSharedFrames(SDL_Window* window, int32_t width, int32_t height);
// Lets memory made ahead go, if OpenSharedFrames has not taken it.
void DropPreparedSharedFrames();

// Waits for the images still being read, then lets them and the
// connection go. Safe after the window is gone.
void CloseSharedFrames(SharedFrames* frames);

// The back buffer, to be drawn into: once the X server has read it, and
// holding the frame last presented, unless the caller is about to overwrite
// all of it (then that copy is spared).
uint32_t* SharedBackBuffer(SharedFrames* frames, bool overwritten);
// What has been drawn into the back buffer since its last whole clear, as
// it is after SharedBackBuffer (taking the frame last presented forgets it).
DrawnArea& SharedBackDrawn(SharedFrames* frames);

// Sends the back buffer to the window's top-left corner; the other image
// becomes the back buffer. Returns at once.
void PresentSharedFrame(SharedFrames* frames);

// Waits until the X server has read every image sent, so that the window
// shows the frame last presented.
void FinishSharedFrames();
