// The pause: the game's clock and its music stand still, and the frame
// shows it, until the player plays on.
#pragma once

#include <cstdint>

// Pauses, or plays on from where the game stood. Playing on is always
// allowed; a pause only where allowed() says so (a game in play).
void TogglePause(bool (*allowed)());
bool GamePaused();
// Plays on, if paused (the window is going away).
void EndPause();

// Shows a paused frame: each of width x height pixels at half its brightness.
// The picture drawn is the game's; only what the window shows is dimmed.
void DimFrame(uint32_t* pixels, int32_t width, int32_t height);

// While paused every pass draws the same picture: it is shown once, and
// again only where the window asks (exposed, resized), so a paused game costs
// the display server nothing.
bool PausedFrameDue();
void PausedFrameShown();
void ShowPausedFrameAgain();
