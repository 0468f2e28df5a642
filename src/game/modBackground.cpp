// The falling star field.
#include "modBackground.h"

#include "modD3D8.h"
#include "modMain.h"
#include "modUDT.h"

// Active stars fall and are freed below the screen; a free star is spawned
// above the top edge without moving in this step.
void UpdateStars() {
    for (int32_t i = 1; i <= 200; ++i) {
        Star& s = Stars(i);
        if (s.Active) {
            s.Y = Add32(s.Y, s.Speed);
            if (s.Y > Add32(ScreenHeight, 5))
                s.Active = VbFalse;
        } else {
            s.X = RandomRange(0, ScreenWidth);
            s.Y = Sub32(RandomRange(0, 200), 200);
            s.Size = ToByte(RandomRange(1, 3));
            s.Active = VbTrue;
            s.Speed = Mul32(s.Size, 3);
        }
    }
}
