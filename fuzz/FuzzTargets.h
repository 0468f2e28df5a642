// The bodies of our fuzz targets. Each takes one input and returns 0; a fault
// shows as a crash, a sanitizer report or an uncaught exception. libFuzzer
// calls them from fuzz/main (clang only); tests/fuzz replays the committed
// inputs through them in the ordinary test build.
#pragma once

#include <cstddef>
#include <cstdint>

// The two texture targets load the input as it is and, when some chunk's
// checksum is wrong, once more with the checksums made right.
//
// The input as a sprite image: the texture list's first load (the file's own
// size, colour key 0x00FF00FF, with an information record).
int FuzzTextureSprite(const uint8_t* data, size_t size);
// The input as the font image: scaled to 256 x 256, colour key 0xFF000000,
// no information record.
int FuzzTextureFont(const uint8_t* data, size_t size);
// The input as music.mid: loaded as a segment, played as the game plays it on
// an offline performance, and a few audio callbacks' worth rendered.
int FuzzMidi(const uint8_t* data, size_t size);
// The input as font.dat: read by LoadFontData, then the game's texts measured
// and drawn with it on a software device. Bytes past the description (which
// LoadFontData never reads) are drawn as one more text.
int FuzzFont(const uint8_t* data, size_t size);
// The input as the settings file's text: read, and what is taken written
// back and read again.
int FuzzSettings(const uint8_t* data, size_t size);
// The input as a tape for --replay: read and checked whole, then, when it is
// good, replayed pass by pass as the game's input points read it.
int FuzzTape(const uint8_t* data, size_t size);
