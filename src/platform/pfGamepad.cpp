// Gamepads: SDL's game controllers opened and closed as they are plugged in and
// out, and what each holds, folded into one table of held keys.
#include "pfGamepad.h"

#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

std::array<bool, 256> PadKeysHeld{};

namespace {

constexpr int32_t VkSpace = 32, VkA = 65, VkD = 68, VkS = 83, VkW = 87;

struct Pad {
    SDL_JoystickID id;
    SDL_GameController* controller;
    uint32_t buttons; // bit n: SDL_GameControllerButton n held
    int32_t stickX, stickY;
};

bool Started = false;
std::vector<Pad> Pads;

bool Holds(const Pad& p, SDL_GameControllerButton b) {
    return (p.buttons >> b) & 1u;
}

// A key is held while any pad holds it, on its D-pad or stick or buttons.
void FoldPads() {
    bool up = false, down = false, left = false, right = false, fire = false;
    for (const Pad& p : Pads) {
        up = up || Holds(p, SDL_CONTROLLER_BUTTON_DPAD_UP) || p.stickY < -StickDeadZone;
        down = down || Holds(p, SDL_CONTROLLER_BUTTON_DPAD_DOWN) || p.stickY > StickDeadZone;
        left = left || Holds(p, SDL_CONTROLLER_BUTTON_DPAD_LEFT) || p.stickX < -StickDeadZone;
        right = right || Holds(p, SDL_CONTROLLER_BUTTON_DPAD_RIGHT) || p.stickX > StickDeadZone;
        fire = fire || Holds(p, SDL_CONTROLLER_BUTTON_A) || Holds(p, SDL_CONTROLLER_BUTTON_START);
    }
    PadKeysHeld[VkW] = up;
    PadKeysHeld[VkS] = down;
    PadKeysHeld[VkA] = left;
    PadKeysHeld[VkD] = right;
    PadKeysHeld[VkSpace] = fire;
}

Pad* FindPad(SDL_JoystickID id) {
    for (Pad& p : Pads)
        if (p.id == id)
            return &p;
    return nullptr;
}

bool TypesSpace(uint8_t button) {
    return button == SDL_CONTROLLER_BUTTON_A || button == SDL_CONTROLLER_BUTTON_START;
}

// A pad plugged in with a button already down or the stick leaning holds
// them from the start: SDL reports only changes after the open.
void ReadPadAsItIs(Pad& p) {
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b)
        if (SDL_GameControllerGetButton(p.controller, static_cast<SDL_GameControllerButton>(b)))
            p.buttons |= 1u << b;
    p.stickX = SDL_GameControllerGetAxis(p.controller, SDL_CONTROLLER_AXIS_LEFTX);
    p.stickY = SDL_GameControllerGetAxis(p.controller, SDL_CONTROLLER_AXIS_LEFTY);
}

void OpenPad(int deviceIndex) {
    SDL_GameController* c = SDL_GameControllerOpen(deviceIndex);
    if (!c) {
        // Gone again before it could be opened, or not ours to open.
        std::fprintf(stderr, "vorlane: a gamepad could not be opened: %s\n", SDL_GetError());
        return;
    }
    SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c));
    if (id < 0 || FindPad(id)) {
        SDL_GameControllerClose(c); // already open: this was a second reference
        return;
    }
    Pad p{id, c, 0, 0, 0};
    ReadPadAsItIs(p);
    Pads.push_back(p);
    FoldPads();
}

void ClosePad(SDL_JoystickID id) {
    for (auto it = Pads.begin(); it != Pads.end(); ++it)
        if (it->id == id) {
            SDL_GameControllerClose(it->controller);
            Pads.erase(it);
            FoldPads();
            return;
        }
}

// A joystick SDL has no mapping for: its buttons mean nothing known, so it is
// left alone, and the player is told how to give it a mapping.
void ReportUnmapped(int deviceIndex) {
    if (deviceIndex < 0 || deviceIndex >= SDL_NumJoysticks() || SDL_IsGameController(deviceIndex))
        return;
    const char* name = SDL_JoystickNameForIndex(deviceIndex);
    char guid[33] = "";
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(deviceIndex), guid, sizeof guid);
    std::fprintf(stderr,
                 "vorlane: the joystick \"%s\" (GUID %s) has no gamepad mapping and is not "
                 "used; give it one in SDL_GAMECONTROLLERCONFIG or in a file named by "
                 "SDL_GAMECONTROLLERCONFIG_FILE\n",
                 name ? name : "unnamed", guid);
}

void SetButton(const SDL_ControllerButtonEvent& e) {
    Pad* p = FindPad(e.which);
    if (!p || e.button >= 32)
        return;
    uint32_t bit = 1u << e.button;
    p->buttons = e.state == SDL_PRESSED ? p->buttons | bit : p->buttons & ~bit;
    FoldPads();
}

void SetAxis(const SDL_ControllerAxisEvent& e) {
    Pad* p = FindPad(e.which);
    if (!p)
        return;
    if (e.axis == SDL_CONTROLLER_AXIS_LEFTX)
        p->stickX = e.value;
    else if (e.axis == SDL_CONTROLLER_AXIS_LEFTY)
        p->stickY = e.value;
    else
        return;
    FoldPads();
}

// The file is the player's: a wrong name (a directory, a pipe, a device such
// as /dev/zero, a huge file) is refused for the cost of one stat, before SDL
// would read it whole.
bool MappingFileUsable(const char* path, std::string& reason) {
    struct stat st {};
    if (stat(path, &st) != 0)
        reason = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        reason = "it is not a regular file";
    else if (st.st_size > MaxMappingFileBytes)
        reason = "it is larger than " + std::to_string(MaxMappingFileBytes / 1024) + " KiB";
    else if (access(path, R_OK) != 0)
        reason = std::strerror(errno);
    else
        return true;
    return false;
}

// SDL 2 reads the file named by SDL_GAMECONTROLLERCONFIG_FILE itself since
// 2.0.22 (and SDL 3, under sdl2-compat, always); before that the game does.
bool SdlReadsMappingFile() {
    SDL_version v;
    SDL_GetVersion(&v);
    return SDL_VERSIONNUM(v.major, v.minor, v.patch) >= SDL_VERSIONNUM(2, 0, 22);
}

// Vets the mapping file before SDL starts; the hint is what SDL then reads:
// the file's name, or nothing when it was refused. Whether the game must load
// the file itself.
bool VetMappingFile() {
    // The process's own environment as it is now: SDL 3 answers SDL_getenv
    // from a copy it may have taken earlier.
    const char* file = std::getenv(SDL_HINT_GAMECONTROLLERCONFIG_FILE);
    if (!file || !*file) {
        SDL_SetHintWithPriority(SDL_HINT_GAMECONTROLLERCONFIG_FILE, "", SDL_HINT_OVERRIDE);
        return false;
    }
    std::string reason;
    if (!MappingFileUsable(file, reason)) {
        std::fprintf(stderr,
                     "vorlane: the gamepad mapping file %s (SDL_GAMECONTROLLERCONFIG_FILE) is "
                     "not used: %s\n",
                     file, reason.c_str());
        SDL_SetHintWithPriority(SDL_HINT_GAMECONTROLLERCONFIG_FILE, "", SDL_HINT_OVERRIDE);
        return false;
    }
    SDL_SetHintWithPriority(SDL_HINT_GAMECONTROLLERCONFIG_FILE, file, SDL_HINT_OVERRIDE);
    return !SdlReadsMappingFile();
}

} // namespace

void StartGamepads() {
    if (Started)
        return;
    bool loadFile = VetMappingFile();
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        std::fprintf(stderr, "vorlane: gamepads cannot be used: %s\n", SDL_GetError());
        return;
    }
    if (loadFile)
        SDL_GameControllerAddMappingsFromFile(SDL_GetHint(SDL_HINT_GAMECONTROLLERCONFIG_FILE));
    Started = true;
}

void StopGamepads() {
    if (!Started)
        return;
    for (Pad& p : Pads)
        SDL_GameControllerClose(p.controller);
    Pads.clear();
    FoldPads();
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    Started = false;
}

bool GamepadsStarted() {
    return Started;
}

PadPress HandleGamepadEvent(const SDL_Event& e) {
    if (!Started)
        return PadPress::None;
    switch (e.type) {
    case SDL_CONTROLLERDEVICEADDED:
        OpenPad(e.cdevice.which);
        break;
    case SDL_CONTROLLERDEVICEREMOVED:
        ClosePad(e.cdevice.which);
        break;
    case SDL_JOYDEVICEADDED:
        ReportUnmapped(e.jdevice.which);
        break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
        SetButton(e.cbutton);
        if (e.type == SDL_CONTROLLERBUTTONDOWN && FindPad(e.cbutton.which)) {
            if (TypesSpace(e.cbutton.button))
                return PadPress::Space;
            if (e.cbutton.button == SDL_CONTROLLER_BUTTON_BACK)
                return PadPress::Pause;
        }
        break;
    case SDL_CONTROLLERAXISMOTION:
        SetAxis(e.caxis);
        break;
    default:
        break;
    }
    return PadPress::None;
}
