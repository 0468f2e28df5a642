// The bitmap font, text measuring and drawing, and the text colours.
#pragma once

#include "pfD3D8.h"

#include <array>
#include <cstdint>
#include <string>

// Declares the font and the text functions: the two loaders fill the shared Font, which callers
// then pass to TextWidth and RenderText.
struct GlyphQuad {
    std::array<TLVertex, 4> V; // top-left, top-right, bottom-left, bottom-right
};
// Four vertices of 28 bytes; both the layout of font.dat and the block copy in RenderText depend
// on this size.
static_assert(sizeof(GlyphQuad) == 112);

struct BitmapFont {
    int32_t ImageWidth;
    int32_t ImageHeight;
    int32_t CellWidth;
    int32_t CellHeight;
    uint8_t FirstChar;
    // How far the pen moves after each character, in pixels.
    std::array<uint8_t, 256> CharWidth;
    std::array<GlyphQuad, 256> Glyphs;
    TextureRef Texture;
    int16_t Columns;
    float StepV;
    float StepU;
    uint8_t LineHeight;
};

extern BitmapFont Font;

extern uint32_t Black, Blue, Green, Cyan, Red, Magenta, Purple, Grey, DarkGrey, LightBlue,
    LightGreen, LightCyan, LightMagenta, Yellow, White;

// The font's image: font.png in the graphics folder.
std::string FontImagePath();
void LoadFontTexture();
void LoadFontData();
int16_t TextWidth(BitmapFont& Font, const std::string& Text);
void RenderText(BitmapFont& Font, const std::string& Text, int32_t X, int32_t Y, uint32_t Colour);
void InitColours();
