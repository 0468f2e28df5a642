// Gamepads on SDL's virtual joysticks, read as the game reads them: through
// DoEvents and GetKeyState. What each control holds, the dead zone, several
// pads and the keyboard together, plugging in and out, the mapping sources,
// and hostile input. No display is needed.
#include "pfGamepad.h"
#include "pfPause.h"
#include "pfTickTesting.h"
#include "pfWindow.h"
#include "pfWindowTesting.h"
#include "support/OutputCapture.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int32_t VkW = 87, VkA = 65, VkS = 83, VkD = 68, VkSpace = 32;
const int32_t GameKeys[] = {VkW, VkA, VkS, VkD, VkSpace};

std::vector<int16_t> Typed;
void RecordKeyPress(int16_t& code) {
    Typed.push_back(code);
}

bool Held(int32_t vk) {
    return GetKeyState(vk) < 0;
}

// The game keys held now, as a string such as "WD ": W, A, S, D, space.
std::string HeldKeys() {
    std::string s;
    for (int32_t vk : GameKeys)
        if (Held(vk))
            s += static_cast<char>(vk);
    return s;
}

// A virtual joystick: a gamepad with SDL's own mapping for virtual pads
// (button n and axis n are SDL's controller button and axis n), or, as a
// plain joystick, one SDL has no mapping for.
struct VirtualPad {
    SDL_Joystick* Joystick = nullptr;
    SDL_JoystickID Id = -1;

    void Button(SDL_GameControllerButton b, bool down) {
        SDL_JoystickSetVirtualButton(Joystick, b, down ? 1 : 0);
    }
    void Axis(SDL_GameControllerAxis a, int32_t value) {
        SDL_JoystickSetVirtualAxis(Joystick, a, static_cast<Sint16>(value));
    }
    // An axis to the value, or a button down (value 1) or up (0).
    void Control(bool axis, int32_t control, int32_t value) {
        if (axis)
            Axis(static_cast<SDL_GameControllerAxis>(control), value);
        else
            Button(static_cast<SDL_GameControllerButton>(control), value != 0);
    }
};

VirtualPad Plug(bool mapped = true, const char* name = "Test Pad") {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = mapped ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_UNKNOWN;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.button_mask = mapped ? (1u << SDL_CONTROLLER_BUTTON_MAX) - 1 : 0;
    desc.axis_mask = mapped ? (1u << SDL_CONTROLLER_AXIS_MAX) - 1 : 0;
    desc.name = name;
    // SDL matches mappings to a virtual joystick only by its vendor and
    // product, which no real pad uses (a test id of pid.codes).
    desc.vendor_id = 0x1209;
    desc.product_id = 0x0007;
    VirtualPad pad;
    int index = SDL_JoystickAttachVirtualEx(&desc);
    EXPECT_GE(index, 0) << SDL_GetError();
    if (index < 0)
        return pad;
    pad.Joystick = SDL_JoystickOpen(index);
    pad.Id = SDL_JoystickInstanceID(pad.Joystick);
    return pad;
}

void Unplug(VirtualPad& pad) {
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == pad.Id) {
            SDL_JoystickClose(pad.Joystick);
            SDL_JoystickDetachVirtual(i);
            break;
        }
    pad = VirtualPad{};
}

// A key event as SDL delivers it, through the window's own handling.
void Key(SDL_Keycode key, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = key;
    TestHandleEvent(e);
}

// Restores an environment variable at the end of a test.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : Name(name) {
        if (const char* old = std::getenv(name))
            Saved = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (Saved)
            setenv(Name, Saved->c_str(), 1);
        else
            unsetenv(Name);
    }

  private:
    const char* Name;
    std::optional<std::string> Saved;
};

class GamepadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestResetWindowState();
        Typed.clear();
        SetWindowEventHandlers(RecordKeyPress, nullptr);
        Start();
    }
    void TearDown() override {
        for (VirtualPad* p : {&A, &B})
            if (p->Joystick)
                Unplug(*p);
        StopGamepads();
        TestResetWindowState();
        EXPECT_EQ(HeldKeys(), "") << "the pads still hold keys once stopped";
        SetWindowEventHandlers(nullptr, nullptr);
    }
    // Starts the pads, as the window does; what start-up printed.
    std::string Start() {
        std::string out = OutputOf(StartGamepads);
        if (!GamepadsStarted())
            ADD_FAILURE() << "SDL's game controllers cannot start here: " << out;
        return out;
    }
    std::string Restart() {
        for (VirtualPad* p : {&A, &B})
            if (p->Joystick)
                Unplug(*p);
        StopGamepads();
        return Start();
    }
    VirtualPad A, B;
};

} // namespace

// Every control of one pad, pressed and released: what it holds while down,
// which presses type the space that starts a game, and which pauses.
TEST_F(GamepadTest, EachControlHoldsItsKey) {
    struct Case {
        const char* what;
        bool axis;
        int32_t control, value;
        const char* holds;
        bool typesSpace;
        bool pauses = false;
    };
    const Case cases[] = {
        {"D-pad up", false, SDL_CONTROLLER_BUTTON_DPAD_UP, 1, "W", false},
        {"D-pad down", false, SDL_CONTROLLER_BUTTON_DPAD_DOWN, 1, "S", false},
        {"D-pad left", false, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1, "A", false},
        {"D-pad right", false, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 1, "D", false},
        {"south", false, SDL_CONTROLLER_BUTTON_A, 1, " ", true},
        {"start", false, SDL_CONTROLLER_BUTTON_START, 1, " ", true},
        {"east", false, SDL_CONTROLLER_BUTTON_B, 1, "", false},
        {"west", false, SDL_CONTROLLER_BUTTON_X, 1, "", false},
        {"north", false, SDL_CONTROLLER_BUTTON_Y, 1, "", false},
        {"back", false, SDL_CONTROLLER_BUTTON_BACK, 1, "", false, true},
        {"guide", false, SDL_CONTROLLER_BUTTON_GUIDE, 1, "", false},
        {"left shoulder", false, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 1, "", false},
        {"left stick click", false, SDL_CONTROLLER_BUTTON_LEFTSTICK, 1, "", false},
        {"stick left", true, SDL_CONTROLLER_AXIS_LEFTX, -32768, "A", false},
        {"stick right", true, SDL_CONTROLLER_AXIS_LEFTX, 32767, "D", false},
        {"stick up", true, SDL_CONTROLLER_AXIS_LEFTY, -32768, "W", false},
        {"stick down", true, SDL_CONTROLLER_AXIS_LEFTY, 32767, "S", false},
        {"right stick", true, SDL_CONTROLLER_AXIS_RIGHTX, 32767, "", false},
        {"right stick up", true, SDL_CONTROLLER_AXIS_RIGHTY, -32768, "", false},
        {"left trigger", true, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767, "", false},
        {"right trigger", true, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767, "", false},
    };
    A = Plug();
    DoEvents();
    SetPauseCondition([] { return true; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Typed.clear();
        EndPause();
        A.Control(c.axis, c.control, c.value);
        EXPECT_EQ(HeldKeys(), "") << "held before DoEvents took the event";
        DoEvents();
        EXPECT_EQ(HeldKeys(), c.holds);
        A.Control(c.axis, c.control, 0);
        DoEvents();
        EXPECT_EQ(HeldKeys(), "");
        EXPECT_EQ(Typed, c.typesSpace ? std::vector<int16_t>{32} : std::vector<int16_t>{});
        EXPECT_EQ(GamePaused(), c.pauses);
    }
    EndPause();
    SetPauseCondition(nullptr);
    SetTestTickCount(std::nullopt); // the clock without the time paused, for the tests after
}

// The stick counts only beyond the dead zone, on each side; leaning both
// ways holds two keys, as a diagonal on the keyboard does; the D-pad and the
// stick of one pad hold a key while either holds it.
TEST_F(GamepadTest, StickDeadZoneDiagonalsAndDPadTogether) {
    A = Plug();
    DoEvents();
    struct Case {
        int32_t x, y;
        const char* holds;
    };
    const Case cases[] = {
        {0, 0, ""},
        {StickDeadZone, StickDeadZone, ""},
        {-StickDeadZone, -StickDeadZone, ""},
        {StickDeadZone + 1, 0, "D"},
        {-StickDeadZone - 1, 0, "A"},
        {0, StickDeadZone + 1, "S"},
        {0, -StickDeadZone - 1, "W"},
        {20000, -20000, "WD"},
        {-32768, 32767, "AS"},
        {-32768, -32768, "WA"},
        {32767, 32767, "SD"},
    };
    for (const Case& c : cases) {
        A.Axis(SDL_CONTROLLER_AXIS_LEFTX, c.x);
        A.Axis(SDL_CONTROLLER_AXIS_LEFTY, c.y);
        DoEvents();
        EXPECT_EQ(HeldKeys(), c.holds) << c.x << "," << c.y;
    }
    A.Axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    A.Axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);
    A.Button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    DoEvents();
    EXPECT_EQ(HeldKeys(), "W");
    A.Axis(SDL_CONTROLLER_AXIS_LEFTY, 0);
    DoEvents();
    EXPECT_EQ(HeldKeys(), "W") << "the D-pad still holds up";
    A.Button(SDL_CONTROLLER_BUTTON_DPAD_UP, false);
    DoEvents();
    EXPECT_EQ(HeldKeys(), "");
}

// Two pads and the keyboard: a key is held while any of them holds it, and
// each pad's press types its own space.
TEST_F(GamepadTest, TwoPadsAndTheKeyboardHoldTogether) {
    A = Plug(true, "First Pad");
    B = Plug(true, "Second Pad");
    DoEvents();
    A.Button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    B.Axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);
    B.Button(SDL_CONTROLLER_BUTTON_A, true);
    Key(SDLK_d, true);
    DoEvents();
    EXPECT_EQ(HeldKeys(), "WD ");
    A.Button(SDL_CONTROLLER_BUTTON_DPAD_UP, false);
    DoEvents();
    EXPECT_EQ(HeldKeys(), "WD ") << "the second pad still holds up";
    B.Axis(SDL_CONTROLLER_AXIS_LEFTY, 0);
    Key(SDLK_w, true);
    DoEvents();
    EXPECT_EQ(HeldKeys(), "WD ") << "the keyboard holds up now";
    Key(SDLK_w, false);
    Key(SDLK_d, false);
    A.Button(SDL_CONTROLLER_BUTTON_START, true);
    DoEvents();
    EXPECT_EQ(HeldKeys(), " ");
    B.Button(SDL_CONTROLLER_BUTTON_A, false);
    DoEvents();
    EXPECT_EQ(HeldKeys(), " ") << "the first pad's Start still holds fire";
    A.Button(SDL_CONTROLLER_BUTTON_START, false);
    Key(SDLK_SPACE, true); // the keyboard's Space is untouched by the pads letting go
    DoEvents();
    EXPECT_EQ(HeldKeys(), " ");
    EXPECT_EQ(Typed, (std::vector<int16_t>{32, 32}));
}

// Pads come and go while the game runs: one plugged in mid-play works at
// once, one plugged in with a button down holds it from the start, and one
// pulled out while it holds a direction and fire lets go of them, without
// touching what the other pad or the keyboard hold.
TEST_F(GamepadTest, PlugAndUnplugAtAnyMoment) {
    Key(SDLK_a, true);
    for (int pass = 0; pass < 3; ++pass)
        DoEvents(); // a game running with no pad
    A = Plug();
    A.Button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true); // down as it comes
    DoEvents();
    EXPECT_EQ(HeldKeys(), "AD");
    A.Button(SDL_CONTROLLER_BUTTON_A, true);
    B = Plug();
    B.Button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    DoEvents();
    EXPECT_EQ(HeldKeys(), "WAD ");
    Unplug(A);
    DoEvents();
    EXPECT_EQ(HeldKeys(), "WA") << "the unplugged pad still holds right and fire";
    Unplug(B);
    DoEvents();
    EXPECT_EQ(HeldKeys(), "A");
    // The same pad back again.
    A = Plug();
    DoEvents();
    A.Axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    DoEvents();
    EXPECT_EQ(HeldKeys(), "AD");
}

// A pad plugged in with a control already held holds its key from the
// start, whichever control it is: SDL reports only changes after the open.
TEST_F(GamepadTest, APadPluggedInHoldingAControlHoldsItFromTheStart) {
    struct Case {
        const char* what;
        bool axis;
        int32_t control, value;
        const char* holds;
    } cases[] = {
        {"D-pad up", false, SDL_CONTROLLER_BUTTON_DPAD_UP, 1, "W"},
        {"D-pad down", false, SDL_CONTROLLER_BUTTON_DPAD_DOWN, 1, "S"},
        {"D-pad left", false, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1, "A"},
        {"D-pad right", false, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 1, "D"},
        {"south", false, SDL_CONTROLLER_BUTTON_A, 1, " "},
        {"start", false, SDL_CONTROLLER_BUTTON_START, 1, " "},
        {"stick left", true, SDL_CONTROLLER_AXIS_LEFTX, -32768, "A"},
        {"stick right", true, SDL_CONTROLLER_AXIS_LEFTX, 32767, "D"},
        {"stick up", true, SDL_CONTROLLER_AXIS_LEFTY, -32768, "W"},
        {"stick down", true, SDL_CONTROLLER_AXIS_LEFTY, 32767, "S"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        A = Plug();
        A.Control(c.axis, c.control, c.value);
        DoEvents();
        EXPECT_EQ(HeldKeys(), c.holds);
        Unplug(A);
        DoEvents();
        EXPECT_EQ(HeldKeys(), "");
    }
}

// A pad that goes while its events still wait in the queue: what it pressed
// is let go again, and the arrival of one already gone opens nothing.
TEST_F(GamepadTest, APadThatGoesWhileItIsRead) {
    A = Plug();
    DoEvents();
    A.Button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    A.Button(SDL_CONTROLLER_BUTTON_A, true);
    SDL_PumpEvents(); // the presses wait in the queue
    Unplug(A);
    Key(SDLK_s, true);
    DoEvents();
    EXPECT_EQ(HeldKeys(), "S");

    B = Plug();
    B.Button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    SDL_PumpEvents(); // its arrival waits in the queue
    Unplug(B);
    OutputOf(DoEvents); // perhaps a line: the pad could not be opened
    EXPECT_EQ(HeldKeys(), "S");
    Key(SDLK_s, false);
    DoEvents();
    EXPECT_EQ(HeldKeys(), "");
    A = Plug();
    A.Button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
    DoEvents();
    EXPECT_EQ(HeldKeys(), "S") << "a pad plugged in after the others went";
}

// Ten thousand events between two passes, at the axes' extremes: all are
// taken in one DoEvents, the last of each control wins, every press types
// its space, and the keyboard goes on.
TEST_F(GamepadTest, AFloodOfEventsAtTheExtremes) {
    A = Plug();
    DoEvents();
    Key(SDLK_w, true);
    for (int i = 0; i < 10000; ++i) {
        A.Axis(SDL_CONTROLLER_AXIS_LEFTX, i % 2 ? -32768 : 32767);
        SDL_JoystickUpdate();
    }
    DoEvents();
    EXPECT_EQ(HeldKeys(), "WA");
    for (int i = 0; i < 10000; ++i) {
        A.Button(SDL_CONTROLLER_BUTTON_A, i % 2 == 0);
        SDL_JoystickUpdate();
    }
    DoEvents();
    EXPECT_EQ(HeldKeys(), "WA");
    EXPECT_EQ(Typed.size(), 5000u);
    Key(SDLK_w, false);
    A.Axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    DoEvents();
    EXPECT_EQ(HeldKeys(), "");
}

// A joystick SDL has no mapping for is left alone, with one line that names
// it and tells how to map it.
TEST_F(GamepadTest, AJoystickWithoutAMappingIsLeftAloneWithOneLine) {
    A = Plug(false, "Odd Stick");
    std::string out = OutputOf(DoEvents);
    EXPECT_NE(out.find("\"Odd Stick\""), std::string::npos) << out;
    EXPECT_NE(out.find("SDL_GAMECONTROLLERCONFIG"), std::string::npos) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "not one line: " << out;
    A.Button(SDL_CONTROLLER_BUTTON_A, true);
    A.Button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    A.Axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    EXPECT_EQ(OutputOf(DoEvents), "");
    EXPECT_EQ(HeldKeys(), "");
    EXPECT_TRUE(Typed.empty());
}

namespace {

// The GUID SDL gives the unmapped virtual joystick, learnt by plugging one in.
std::string UnmappedGuid() {
    VirtualPad probe = Plug(false, "Odd Stick");
    char guid[33] = "";
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(probe.Joystick), guid, sizeof guid);
    Unplug(probe);
    return guid;
}

std::string MappingFor(const std::string& guid) {
    return guid + ",Odd Stick,a:b0,dpup:b1,leftx:a0,lefty:a1,platform:Linux,\n";
}

} // namespace

// Where a mapping can come from: SDL_GAMECONTROLLERCONFIG, or a file named by
// SDL_GAMECONTROLLERCONFIG_FILE. A malformed one maps nothing; a file that is
// no regular file or too large is refused, with a line, before SDL reads it.
// In every case start-up returns, SDL's own mappings and the keyboard work.
TEST_F(GamepadTest, MappingsFromTheEnvironment) {
    const std::string guid = UnmappedGuid();
    const auto dir =
        std::filesystem::temp_directory_path() / ("vorlane_pad_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string good = (dir / "good.txt").string(), bad = (dir / "bad.txt").string(),
                      big = (dir / "big.txt").string(), fifo = (dir / "fifo").string();
    std::ofstream(good) << "# a player's mappings\n" << MappingFor(guid);
    std::ofstream(bad) << "not a mapping\n,,,,\n" << guid << ",x,a:b999999999999,leftx:\n";
    {
        std::ofstream out(big);
        out << MappingFor(guid);
        out << std::string(static_cast<size_t>(MaxMappingFileBytes), '#') << "\n";
    }
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        const char* what;
        const char* variable;
        std::string value;
        bool mapped;
        const char* says; // in the line on standard error, or nullptr for none
    };
    const Case cases[] = {
        {"a mapping string", "SDL_GAMECONTROLLERCONFIG", MappingFor(guid), true, nullptr},
        {"a malformed mapping string", "SDL_GAMECONTROLLERCONFIG",
         "garbage\n" + guid + "\n" + guid + ",Odd Stick", false, nullptr},
        {"a mapping file", "SDL_GAMECONTROLLERCONFIG_FILE", good, true, nullptr},
        {"a malformed file", "SDL_GAMECONTROLLERCONFIG_FILE", bad, false, nullptr},
        {"a missing file", "SDL_GAMECONTROLLERCONFIG_FILE", (dir / "none").string(), false,
         "No such file"},
        {"a directory", "SDL_GAMECONTROLLERCONFIG_FILE", dir.string(), false, "not a regular"},
        {"a device", "SDL_GAMECONTROLLERCONFIG_FILE", "/dev/null", false, "not a regular"},
        {"a pipe", "SDL_GAMECONTROLLERCONFIG_FILE", fifo, false, "not a regular"},
        {"a file too large", "SDL_GAMECONTROLLERCONFIG_FILE", big, false, "larger than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A writer on the pipe, so that a start-up that opened it would read
        // the mapping and end instead of waiting for ever.
        std::thread writer;
        if (c.value == fifo)
            writer = std::thread([&] {
                int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
                if (fd >= 0) {
                    std::string m = MappingFor(guid);
                    (void)!write(fd, m.data(), m.size());
                    close(fd);
                }
            });
        std::string out;
        {
            ScopedEnv env(c.variable, c.value);
            out = Restart();
        }
        if (writer.joinable()) {
            // Nobody opened the pipe: open it here to let the writer go.
            int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            writer.join();
            if (fd >= 0)
                close(fd);
        }
        if (c.says) {
            EXPECT_NE(out.find(c.says), std::string::npos) << out;
            EXPECT_NE(out.find(c.value), std::string::npos) << "the file is not named: " << out;
        } else {
            EXPECT_EQ(out, "");
        }
        A = Plug(false, "Odd Stick");
        B = Plug();
        std::string arrival = OutputOf(DoEvents);
        // A malformed line SDL may keep, mapping nothing used here.
        if (c.mapped || c.says) {
            EXPECT_EQ(arrival.empty(), c.mapped) << arrival;
        }
        A.Button(static_cast<SDL_GameControllerButton>(0), true); // b0: south when mapped
        A.Button(static_cast<SDL_GameControllerButton>(1), true); // b1: up when mapped
        B.Axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
        Key(SDLK_a, true);
        DoEvents();
        EXPECT_EQ(HeldKeys(), c.mapped ? "WAD " : "AD");
        Key(SDLK_a, false);
    }
    std::filesystem::remove_all(dir);
}
