// Shared by the tests that play the game through real input events: a
// script of what the player holds pass by pass, the keyboard that gives it
// as SDL delivers keys, and the real loop that plays it.
#pragma once

#include "GameTestSupport.h"

#include <SDL.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace gt {

// What the player holds during one pass, and whether fire is pressed anew
// in it (which on the title screen starts a game).
struct Step {
    bool up, down, left, right, fire;
};

// Through the title screen into play: fire pressed starts the game and
// holds fire; then right, a diagonal, fire let go and pressed again, down.
inline const Step Script[] = {
    {false, false, false, false, false}, {false, false, false, false, true},
    {false, false, false, true, true},   {false, false, false, true, true},
    {true, false, true, false, true},    {true, false, true, false, false},
    {false, false, false, false, true},  {false, true, false, false, true},
    {false, true, false, true, false},   {false, false, false, false, false},
};

// The keys that steer: W, S, A and D, or the arrows.
struct SteeringKeys {
    SDL_Keycode up, down, left, right;
};
inline constexpr SteeringKeys Letters{SDLK_w, SDLK_s, SDLK_a, SDLK_d};
inline constexpr SteeringKeys Arrows{SDLK_UP, SDLK_DOWN, SDLK_LEFT, SDLK_RIGHT};

// The keyboard as SDL delivers it: key events for the held keys, and the
// typed space that a press of Space brings.
class KeyboardPlayer {
  public:
    explicit KeyboardPlayer(SteeringKeys keys = Letters) : Keys(keys) {}
    void Give(const Step& s) {
        Key(Keys.up, s.up, Was.up);
        Key(Keys.down, s.down, Was.down);
        Key(Keys.left, s.left, Was.left);
        Key(Keys.right, s.right, Was.right);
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
    SteeringKeys Keys;
    Step Was{};
};

// The script three times over.
inline std::vector<Step> ThreeRounds() {
    std::vector<Step> steps;
    for (int round = 0; round < 3; ++round)
        steps.insert(steps.end(), std::begin(Script), std::end(Script));
    return steps;
}

// The steps through the loop, from the program's start state; the world
// after each pass. Each step's input reaches the loop in the message step
// of its pass, as real input does. between(pass) runs after each pass.
template <typename Player, typename Between>
std::vector<std::vector<int64_t>> PlayScript(Player& player, const std::vector<Step>& steps,
                                             Between between) {
    ResetWorld();
    SetWindowEventHandlers(Form_KeyPress, Form_Unload);
    DoEvents(); // a pad's arrival, before the first pass
    std::vector<std::vector<int64_t>> pictures;
    LoopState s{};
    int32_t tick = 10000;
    int pass = 0;
    for (const Step& step : steps) {
        player.Give(step);
        SetTestTickCount(tick);
        GameLoopPass(s);
        pictures.push_back(WorldPicture());
        tick += 67; // past every slice's interval but the fire's 200 ms, now and then
        between(pass++);
    }
    return pictures;
}

template <typename Player> std::vector<std::vector<int64_t>> PlayScript(Player& player) {
    return PlayScript(player, ThreeRounds(), [](int) {});
}

// Fails at the first pass where the two runs' worlds differ, naming it.
inline void ExpectSameWorlds(const std::vector<std::vector<int64_t>>& a,
                             const std::vector<std::vector<int64_t>>& b, const char* what) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        auto [x, y] = std::mismatch(a[i].begin(), a[i].end(), b[i].begin());
        ASSERT_TRUE(x == a[i].end())
            << "the worlds part at pass " << i << ", number " << (x - a[i].begin())
            << " of the world's picture: " << *x << " " << what << ", " << *y << " by the keys";
    }
}

} // namespace gt
