// Inside the platform layer only: the reseed's clock readings through a tape.
#pragma once

// On while a tape records or replays the readings Randomize reseeds from.
void ReseedThroughTape(bool on);
