// The software rasteriser behind the device: triangle strips of screen-space
// vertices drawn into a 32-bit target with point-sampled, wrapping textures.
#pragma once

#include "pfDrawnArea.h"
#include "pfRenderTypes.h"

#include <cstdint>

// How a pixel's colour is formed and written, taken from the device states.
struct RasterStates {
    const Direct3DTexture8* Texture = nullptr; // nullptr: the vertex colour alone
    uint32_t ColourOp = D3DTOP_MODULATE;
    uint32_t AlphaOp = D3DTOP_SELECTARG1;
    bool Blend = false;
    uint32_t SrcBlend = D3DBLEND_ONE;
    uint32_t DestBlend = D3DBLEND_ZERO;
};

// A 32-bit target of width x height pixels, row by row, and what has been
// drawn into it since its last whole clear (nullptr: not tracked; every clear
// fills it all).
struct RasterTarget {
    uint32_t* Pixels;
    int32_t Width, Height;
    DrawnArea* Drawn = nullptr;
};

// Fills the whole target with colour (the top byte is left unspecified);
// where the target tracks what was drawn and was last cleared whole to the
// same colour, only what was drawn since is filled again.
void RasterClear(const RasterTarget& target, uint32_t colour);
// Fills the rectangle [x1, x2) x [y1, y2), clipped to the target.
void RasterClearRect(const RasterTarget& target, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                     uint32_t colour);

// Whether the states are ones the rasteriser draws: the stage operations
// DISABLE, SELECTARG1, SELECTARG2 and MODULATE, and with blending the factors
// ZERO, ONE, SRCALPHA and INVSRCALPHA.
bool RasterSupports(const RasterStates& states);

// Draws primitiveCount triangles of a strip of primitiveCount + 2 vertices.
void RasterDrawStrip(const RasterTarget& target, const RasterStates& states,
                     const TLVertex* vertices, uint32_t primitiveCount);

// Whether sprites may blend with AVX2 where the CPU has it, as they do by
// default; false keeps them to SSE2 (or plain code). Returns whether the
// AVX2 blend is in use now.
bool RasterAllowAvx2(bool allowed);
// Whether the AVX2 blend may take sixteen pixels at a time with AVX-512 where
// the CPU has it (AVX-512F and BW), as it does by default. Returns whether it
// does now.
bool RasterAllowAvx512(bool allowed);

// Rounds a * b / 255 to the nearest integer, for a and b from 0 to 255.
inline uint32_t MulDiv255(uint32_t a, uint32_t b) {
    uint32_t t = a * b + 128;
    return (t + (t >> 8)) >> 8;
}
