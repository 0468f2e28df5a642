// What the device and the rasteriser both know: the screen-space vertex, the
// texture, and the blend factors and stage operations the rasteriser draws.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// One screen-space vertex, 28 bytes: format 0x144 (XYZRHW | DIFFUSE | TEX1).
struct TLVertex {
    float X, Y, Z, Rhw;
    uint32_t Colour; // ARGB
    float U, V;
};
static_assert(sizeof(TLVertex) == 28);

constexpr uint32_t D3DBLEND_ZERO = 1;
constexpr uint32_t D3DBLEND_ONE = 2;
constexpr uint32_t D3DBLEND_SRCALPHA = 5;
constexpr uint32_t D3DBLEND_INVSRCALPHA = 6;
constexpr uint32_t D3DTOP_DISABLE = 1;
constexpr uint32_t D3DTOP_SELECTARG1 = 2;
constexpr uint32_t D3DTOP_SELECTARG2 = 3;
constexpr uint32_t D3DTOP_MODULATE = 4;

// A texture: its pixels as ARGB, row by row, in system memory.
class Direct3DTexture8 {
  public:
    Direct3DTexture8(int32_t width, int32_t height, uint32_t pool);
    // Takes pixels (width x height of them) as its own.
    Direct3DTexture8(int32_t width, int32_t height, uint32_t pool, std::vector<uint32_t> pixels);
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    uint32_t Pool() const { return pool_; }
    uint32_t* Pixels() { return pixels_.data(); }
    const uint32_t* Pixels() const { return pixels_.data(); }

  private:
    int32_t width_, height_;
    uint32_t pool_;
    std::vector<uint32_t> pixels_;
};
using TextureRef = std::shared_ptr<Direct3DTexture8>;
