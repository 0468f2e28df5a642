// The game played by a pad and by the keyboard: the same presses, given at
// the same passes of the real loop, leave the same world pass by pass: the
// same start, the same positions and the same shots.
#include "GameTestSupport.h"

#include "modMusic.h"
#include "pfGamepad.h"
#include "pfMessageBoxTesting.h"

#include <SDL.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace gt;

namespace {

// What the player holds during one pass, and whether fire is pressed anew
// in it (which on the title screen starts a game).
struct Step {
    bool up, down, left, right, fire;
};

// Through the title screen into play: fire pressed starts the game and
// holds fire; then right, a diagonal, fire let go and pressed again, down.
const Step Script[] = {
    {false, false, false, false, false}, {false, false, false, false, true},
    {false, false, false, true, true},   {false, false, false, true, true},
    {true, false, true, false, true},    {true, false, true, false, false},
    {false, false, false, false, true},  {false, true, false, false, true},
    {false, true, false, true, false},   {false, false, false, false, false},
};

// The keyboard as SDL delivers it: key events for the held keys, and the
// typed space that a press of Space brings.
class KeyboardPlayer {
  public:
    void Give(const Step& s) {
        Key(SDLK_w, s.up, Was.up);
        Key(SDLK_s, s.down, Was.down);
        Key(SDLK_a, s.left, Was.left);
        Key(SDLK_d, s.right, Was.right);
        Key(SDLK_SPACE, s.fire, Was.fire);
        if (s.fire && !Was.fire)
            TestPostKeyPress(32);
        Was = s;
    }

  private:
    static void Key(SDL_Keycode key, bool down, bool was) {
        if (down == was)
            return;
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = key;
        SDL_PushEvent(&e);
    }
    Step Was{};
};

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
    // The whole script through the loop, from the program's start state; the
    // world after each pass. Each step's input reaches the loop in the
    // message step of its pass, as real input does.
    template <typename Player> std::vector<std::vector<int64_t>> Play(Player& player) {
        ResetWorld();
        SetWindowEventHandlers(Form_KeyPress, Form_Unload);
        DoEvents(); // the pad's arrival, before the first pass
        std::vector<std::vector<int64_t>> pictures;
        LoopState s{};
        int32_t tick = 10000;
        for (int round = 0; round < 3; ++round)
            for (const Step& step : Script) {
                player.Give(step);
                SetTestTickCount(tick);
                GameLoopPass(s);
                pictures.push_back(WorldPicture());
                tick += 67; // past every slice's interval but the fire's 200 ms, now and then
            }
        return pictures;
    }
};

} // namespace

TEST_F(GamepadPathTest, APadPlaysAsTheKeyboardDoes) {
    KeyboardPlayer keyboard;
    std::vector<std::vector<int64_t>> byKeys = Play(keyboard);
    keyboard.Give(Step{});
    DoEvents();
    // The keyboard's run did something worth comparing: a game, moves, shots.
    ASSERT_EQ(TitleScreen, VbFalse);
    ASSERT_NE(Player.X, 288);
    ASSERT_GT(CountBullets(1), 1);

    PadPlayer pad;
    ASSERT_TRUE(pad.Ok()) << SDL_GetError();
    std::vector<std::vector<int64_t>> byPad = Play(pad);
    ASSERT_EQ(byPad.size(), byKeys.size());
    for (size_t i = 0; i < byKeys.size(); ++i) {
        auto [pad, keys] = std::mismatch(byPad[i].begin(), byPad[i].end(), byKeys[i].begin());
        ASSERT_TRUE(pad == byPad[i].end())
            << "the worlds part at pass " << i << ", number " << (pad - byPad[i].begin())
            << " of the world's picture: " << *pad << " by the pad, " << *keys << " by the keys";
    }
}
