// The keyboard flags and the ship's movement.
#include "modInput.h"

#include "modD3D8.h"
#include "modUDT.h"
#include "pfWindow.h"

VbBool KeyUp = VbFalse;
VbBool KeyDown = VbFalse;
VbBool KeyLeft = VbFalse;
VbBool KeyRight = VbFalse;
VbBool KeyFire = VbFalse;

namespace {

// Held when the key state's high bit is set; the toggle bit is ignored.
VbBool Held(int32_t VirtualKey) {
    return ToVbBool(GetKeyState(VirtualKey) < 0);
}

} // namespace

void PollKeys() {
    KeyUp = Held(87);    // W
    KeyDown = Held(83);  // S
    KeyLeft = Held(65);  // A
    KeyRight = Held(68); // D
    KeyFire = Held(32);  // Space
}

// One 3-pixel step per held direction, then the ship is kept wholly on screen.
void MovePlayer() {
    if (KeyUp)
        Player.Y = Sub32(Player.Y, 3);
    if (KeyDown)
        Player.Y = Add32(Player.Y, 3);
    if (KeyLeft)
        Player.X = Sub32(Player.X, 3);
    if (KeyRight)
        Player.X = Add32(Player.X, 3);
    if (Player.Y < 0)
        Player.Y = 0;
    if (Add32(Player.Y, 64) > ScreenHeight)
        Player.Y = Sub32(ScreenHeight, 64);
    if (Player.X < 0)
        Player.X = 0;
    if (Add32(Player.X, 64) > ScreenWidth)
        Player.X = Sub32(ScreenWidth, 64);
}
