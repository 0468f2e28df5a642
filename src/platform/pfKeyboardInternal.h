// Inside the platform layer only: SDL's key events turned into the game's,
// from the one table of keys.
#pragma once

#include "pfKeyboard.h"

#include <array>
#include <cstdint>

struct SDL_KeyboardEvent;

// What a key press does beside holding its virtual key.
enum class KeyAction : uint8_t {
    None,       // nothing more
    Type,       // types a control character (its code comes with it)
    Fullscreen, // switches fullscreen on or off
    Pause,      // pauses the game in play, or plays on
    Close,      // closes the window, as its close button does
    Picture,    // saves the frame as a picture
};

struct KeyPress {
    KeyAction Action = KeyAction::None;
    int16_t Code = 0; // the character typed, for Type
};

// Takes one key event: the virtual key it holds is held or let go, and a
// press (not its auto-repeat, for the switches) says what else it does.
KeyPress TakeKeyEvent(const SDL_KeyboardEvent& e);

// Each character of typed UTF-8 text as its single-byte (Latin-1) code, or
// '?' when it has none, handed to type in order.
void TypeText(const char* text, void (*type)(int16_t code));

// Lets go of every key: released elsewhere, they never reach the window.
void ReleaseAllKeys();

// A replay's key states (TapeKeyHeld, TapeKeyToggled of each virtual key) in
// place of the keyboard's and the pads'.
void HoldKeysAsTaped(const std::array<uint8_t, 256>& states);

// The keyboard's own held and toggled virtual keys (the pads' are pfGamepad's).
extern std::array<uint8_t, 256> KeysHeld; // by which keys: 1 its own, 2 its arrow
extern std::array<bool, 256> KeysToggled;
