// The game played by a pad and by the keyboard: the same presses, given at
// the same passes of the real loop, leave the same world pass by pass: the
// same start, the same positions and the same shots.
#include "ScriptedPlay.h"

#include "modMusic.h"
#include "pfGamepad.h"
#include "pfMessageBoxTesting.h"

#include <SDL.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace gt;

namespace {

// A virtual pad: the D-pad for up and down, the stick for left and right and
// the diagonal, the south button for fire.
class PadPlayer {
  public:
    PadPlayer() {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
        desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
        desc.name = "Test Pad";
        Index = SDL_JoystickAttachVirtualEx(&desc);
        Joystick = Index >= 0 ? SDL_JoystickOpen(Index) : nullptr;
    }
    ~PadPlayer() {
        if (Joystick) {
            SDL_JoystickClose(Joystick);
            SDL_JoystickDetachVirtual(Index);
        }
    }
    bool Ok() const { return Joystick != nullptr; }
    void Give(const Step& s) {
        SDL_JoystickSetVirtualButton(Joystick, SDL_CONTROLLER_BUTTON_DPAD_UP, s.up);
        SDL_JoystickSetVirtualButton(Joystick, SDL_CONTROLLER_BUTTON_DPAD_DOWN, s.down);
        SDL_JoystickSetVirtualAxis(Joystick, SDL_CONTROLLER_AXIS_LEFTX,
                                   s.left    ? -32768
                                   : s.right ? 32767
                                             : 0);
        SDL_JoystickSetVirtualAxis(Joystick, SDL_CONTROLLER_AXIS_LEFTY,
                                   s.up && s.left ? -20000 : 0);
        SDL_JoystickSetVirtualButton(Joystick, SDL_CONTROLLER_BUTTON_A, s.fire);
    }

  private:
    int Index = -1;
    SDL_Joystick* Joystick = nullptr;
};

class GamepadPathTest : public GraphicsWorldTest {
  protected:
    void SetUp() override {
        GraphicsWorldTest::SetUp();
        if (IsSkipped())
            return;
        // Once SDL's video is on, SDL takes a pad's presses only while a
        // window of the program has the keyboard focus; here the graphics
        // started the video and there is no window to have it.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        StartGamepads();
        if (!GamepadsStarted())
            GTEST_SKIP() << "SDL's game controllers cannot start here";
    }
    void TearDown() override {
        StopGamepads();
        GraphicsWorldTest::TearDown();
    }
};

} // namespace

TEST_F(GamepadPathTest, APadPlaysAsTheKeyboardDoes) {
    KeyboardPlayer keyboard;
    std::vector<std::vector<int64_t>> byKeys = PlayScript(keyboard);
    keyboard.Give(Step{});
    DoEvents();
    // The keyboard's run did something worth comparing: a game, moves, shots.
    ASSERT_EQ(TitleScreen, VbFalse);
    ASSERT_NE(Player.X, 288);
    ASSERT_GT(CountBullets(1), 1);

    PadPlayer pad;
    ASSERT_TRUE(pad.Ok()) << SDL_GetError();
    ExpectSameWorlds(PlayScript(pad), byKeys, "by the pad");
}
