// The keyboard: SDL's keys turned into the game's virtual keys, typed
// characters and the platform's own keys, all from one table.
#include "pfKeyboardInternal.h"

#include "pfGamepad.h"
#include "pfTapeFormat.h"

#include <SDL.h>

std::array<uint8_t, 256> KeysHeld{};
std::array<bool, 256> KeysToggled{};

namespace {

// The modifiers a row asks for.
enum class Mods : uint8_t {
    Any,  // whatever is held with it
    Alt,  // an Alt key
    Ctrl, // a Ctrl key, and no Alt
};

// A key, or a run of keys whose virtual keys and codes run alongside.
struct KeyRow {
    SDL_Keycode First, Last;
    Mods With;
    int32_t Holds;  // the virtual key held while it is down (of First), or -1
    uint8_t Source; // which of KeysHeld's bits it holds by
    KeyAction Action;
    int16_t Code; // the character it types (of First), for Type
};

// The README's key table says the same. The first row that matches a key
// holds its virtual key; the first matching row with an action acts.
const KeyRow Keys[] = {
    // The game's keys, and the arrows beside W, A, S and D.
    {SDLK_a, SDLK_z, Mods::Any, 'A', 1, KeyAction::None, 0},
    {SDLK_0, SDLK_9, Mods::Any, '0', 1, KeyAction::None, 0},
    {SDLK_SPACE, SDLK_SPACE, Mods::Any, 32, 1, KeyAction::None, 0},
    {SDLK_UP, SDLK_UP, Mods::Any, 'W', 2, KeyAction::None, 0},
    {SDLK_LEFT, SDLK_LEFT, Mods::Any, 'A', 2, KeyAction::None, 0},
    {SDLK_DOWN, SDLK_DOWN, Mods::Any, 'S', 2, KeyAction::None, 0},
    {SDLK_RIGHT, SDLK_RIGHT, Mods::Any, 'D', 2, KeyAction::None, 0},
    // The platform's own keys.
    {SDLK_F4, SDLK_F4, Mods::Alt, -1, 0, KeyAction::Close, 0},
    {SDLK_F11, SDLK_F11, Mods::Any, -1, 0, KeyAction::Fullscreen, 0},
    {SDLK_RETURN, SDLK_RETURN, Mods::Alt, -1, 0, KeyAction::Fullscreen, 0},
    {SDLK_KP_ENTER, SDLK_KP_ENTER, Mods::Alt, -1, 0, KeyAction::Fullscreen, 0},
    {SDLK_p, SDLK_p, Mods::Any, -1, 0, KeyAction::Pause, 0},
    {SDLK_PAUSE, SDLK_PAUSE, Mods::Any, -1, 0, KeyAction::Pause, 0},
    {SDLK_F12, SDLK_F12, Mods::Any, -1, 0, KeyAction::Picture, 0},
    // Keys that type a control character rather than text.
    {SDLK_RETURN, SDLK_RETURN, Mods::Any, -1, 0, KeyAction::Type, 13},
    {SDLK_KP_ENTER, SDLK_KP_ENTER, Mods::Any, -1, 0, KeyAction::Type, 13},
    {SDLK_BACKSPACE, SDLK_BACKSPACE, Mods::Any, -1, 0, KeyAction::Type, 8},
    {SDLK_TAB, SDLK_TAB, Mods::Any, -1, 0, KeyAction::Type, 9},
    {SDLK_ESCAPE, SDLK_ESCAPE, Mods::Any, -1, 0, KeyAction::Type, 27},
    {SDLK_a, SDLK_z, Mods::Ctrl, -1, 0, KeyAction::Type, 1},
};

bool ModsMatch(Mods with, Uint16 mod) {
    switch (with) {
    case Mods::Alt:
        return (mod & KMOD_ALT) != 0;
    case Mods::Ctrl:
        return (mod & KMOD_CTRL) && !(mod & KMOD_ALT);
    default:
        return true;
    }
}

void Hold(int32_t virtualKey, uint8_t source, bool down) {
    const auto vk = static_cast<size_t>(virtualKey);
    if (down && KeysHeld[vk] == 0)
        KeysToggled[vk] = !KeysToggled[vk];
    KeysHeld[vk] = static_cast<uint8_t>(down ? KeysHeld[vk] | source : KeysHeld[vk] & ~source);
}

} // namespace

KeyPress TakeKeyEvent(const SDL_KeyboardEvent& e) {
    const SDL_Keycode key = e.keysym.sym;
    const bool down = e.type == SDL_KEYDOWN;
    bool held = false;
    KeyPress press;
    for (const KeyRow& row : Keys) {
        if (key < row.First || key > row.Last)
            continue;
        if (row.Holds >= 0 && !held) {
            Hold(row.Holds + (key - row.First), row.Source, down);
            held = true;
        }
        if (down && press.Action == KeyAction::None && row.Action != KeyAction::None &&
            ModsMatch(row.With, e.keysym.mod)) {
            press.Action = row.Action;
            press.Code = static_cast<int16_t>(row.Code + (key - row.First));
        }
    }
    // Held down, a switch would flip with every repeat, and F12 save picture after picture.
    if (e.repeat && (press.Action == KeyAction::Fullscreen || press.Action == KeyAction::Pause ||
                     press.Action == KeyAction::Picture))
        press.Action = KeyAction::None;
    return press;
}

void TypeText(const char* text, void (*type)(int16_t code)) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        uint32_t cp;
        int len;
        if (*p < 0x80) {
            cp = *p;
            len = 1;
        } else if ((*p & 0xE0) == 0xC0) {
            cp = *p & 0x1Fu;
            len = 2;
        } else if ((*p & 0xF0) == 0xE0) {
            cp = *p & 0x0Fu;
            len = 3;
        } else if ((*p & 0xF8) == 0xF0) {
            cp = *p & 0x07u;
            len = 4;
        } else {
            // A stray continuation byte or an invalid lead byte: no character.
            cp = 0xFFFFu;
            len = 1;
        }
        int i = 1;
        for (; i < len && (p[i] & 0xC0) == 0x80; ++i)
            cp = (cp << 6) | (p[i] & 0x3Fu);
        if (i < len)
            cp = 0xFFFFu; // truncated sequence
        p += i;
        type(static_cast<int16_t>(cp < 256 ? cp : '?'));
    }
}

void ReleaseAllKeys() {
    KeysHeld = {};
}

void HoldKeysAsTaped(const std::array<uint8_t, 256>& states) {
    for (size_t vk = 0; vk < states.size(); ++vk) {
        KeysHeld[vk] = states[vk] & TapeKeyHeld ? 1 : 0;
        KeysToggled[vk] = (states[vk] & TapeKeyToggled) != 0;
    }
    PadKeysHeld = {};
}

int16_t GetKeyState(int32_t virtualKey) {
    if (virtualKey < 0 || virtualKey > 255)
        return 0;
    size_t vk = static_cast<size_t>(virtualKey);
    int v = (KeysHeld[vk] || PadKeysHeld[vk] ? 0x8000 : 0) | (KeysToggled[vk] ? 1 : 0);
    return static_cast<int16_t>(v >= 0x8000 ? v - 0x10000 : v);
}
