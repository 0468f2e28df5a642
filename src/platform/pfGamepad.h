// Gamepads through SDL's game controller API: opened as they come, closed as
// they go, their D-pad, left stick, south button and Start held as W, A, S, D and Space;
// Back pauses.
#pragma once

#include <array>
#include <cstdint>

union SDL_Event;

// The virtual keys some open pad holds now; GetKeyState ORs them in.
extern std::array<bool, 256> PadKeysHeld;

// How far the left stick must lean (of 32767) before it counts as a direction.
constexpr int32_t StickDeadZone = 8000;

// The largest mapping file SDL_GAMECONTROLLERCONFIG_FILE may name; a larger
// one, or anything but a regular file, is refused with a line on standard error.
constexpr int64_t MaxMappingFileBytes = 1 << 20;

// Starts SDL's game controller subsystem, with SDL's own mappings,
// SDL_GAMECONTROLLERCONFIG and the file SDL_GAMECONTROLLERCONFIG_FILE names.
// Pads already plugged in arrive as events. Without the subsystem (a line on
// standard error) the game goes on with the keyboard.
void StartGamepads();
// Closes every pad and the subsystem; the pads hold nothing any more.
void StopGamepads();
bool GamepadsStarted();

// What a button press does beside holding its key.
enum class PadPress {
    None,
    Space, // the south button and Start type a space, as the Space key does
    Pause, // Back (Select, View or Share) pauses a game in play, or plays on
};

// Takes one event: a pad plugged in is opened, one unplugged is closed and
// releases what it held, a button or stick moves the keys. Returns what a
// button pressed does.
PadPress HandleGamepadEvent(const SDL_Event& e);
