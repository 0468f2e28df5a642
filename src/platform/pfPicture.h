// F12's picture: the frame last drawn, saved as a PNG of 640 x 480 in the
// player's pictures folder.
#pragma once

#include <cstdint>
#include <string>

// The frame to save: 640 x 480 X8R8G8B8 pixels (nullptr: none yet), and
// whether it is to be saved dimmed (paused, as the window shows it).
struct PictureFrame {
    const uint32_t* Pixels;
    bool Dim;
};
// Where the frame is read from: the device sets it when it is made and
// clears it (nullptr) when it goes.
void SetPictureFrame(PictureFrame (*frame)());

// Saves the frame as vorlane-YYYYMMDD-HHMMSS.png (-2, -3, ... where that is
// taken) in the pictures folder, with one line on standard error naming the
// file, or saying why it could not be saved; play goes on either way.
void SaveFramePicture();

// The pictures folder: XDG_PICTURES_DIR of the user's user-dirs.dirs, as
// xdg-user-dir reads it, else ~/Pictures.
std::string PicturesFolder();
