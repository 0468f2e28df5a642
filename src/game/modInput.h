// The keyboard flags and the ship's movement.
#pragma once

#include "pfErrors.h"

extern VbBool KeyUp;
extern VbBool KeyDown;
extern VbBool KeyLeft;
extern VbBool KeyRight;
extern VbBool KeyFire;

void PollKeys();
void MovePlayer();
