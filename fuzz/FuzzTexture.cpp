// The texture loader with the two parameter sets the game uses.
#include "FuzzSupport.h"
#include "FuzzTargets.h"
#include "pfD3DX8.h"
#include "pfPng.h"

namespace {

const std::string& InputPath() {
    static const std::string path = fuzz::ScratchDir() + "/data/graphics/input.png";
    return path;
}

// Every loaded texel that still holds the key value means the key was missed.
void CheckKeyedOut(const Direct3DTexture8& texture, uint32_t colourKey) {
    const uint32_t* p = texture.Pixels();
    size_t n = static_cast<size_t>(texture.Width()) * static_cast<size_t>(texture.Height());
    for (size_t i = 0; i < n; ++i)
        if (p[i] == colourKey)
            fuzz::Fail("a texel keeps the colour key");
}

} // namespace

int FuzzTextureSprite(const uint8_t* data, size_t size) {
    fuzz::WriteInput(InputPath(), data, size);
    D3DX8 d3dx;
    D3DXIMAGE_INFO info{};
    TextureRef texture;
    HRESULT hr = d3dx.CreateTextureFromFileEx(fuzz::SharedDevice().get(), InputPath(), D3DX_DEFAULT,
                                              D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN,
                                              D3DPOOL_MANAGED, D3DX_FILTER_POINT, D3DX_FILTER_NONE,
                                              0x00FF00FFu, &info, nullptr, texture);
    if (hr < 0) {
        if (texture)
            fuzz::Fail("a failed load returned a texture");
        return 0;
    }
    if (!texture)
        fuzz::Fail("a successful load returned no texture");
    if (info.Width == 0 || info.Height == 0 || info.Width > PngMaxSide || info.Height > PngMaxSide)
        fuzz::Fail("the information record holds a size the decoder refuses");
    if (static_cast<uint32_t>(texture->Width()) != info.Width ||
        static_cast<uint32_t>(texture->Height()) != info.Height)
        fuzz::Fail("the texture's size differs from the file's");
    CheckKeyedOut(*texture, 0x00FF00FFu);
    return 0;
}

int FuzzTextureFont(const uint8_t* data, size_t size) {
    fuzz::WriteInput(InputPath(), data, size);
    D3DX8 d3dx;
    TextureRef texture;
    HRESULT hr = d3dx.CreateTextureFromFileEx(
        fuzz::SharedDevice().get(), InputPath(), 256, 256, 0, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
        D3DX_FILTER_POINT, D3DX_FILTER_POINT, 0xFF000000u, nullptr, nullptr, texture);
    if (hr < 0) {
        if (texture)
            fuzz::Fail("a failed load returned a texture");
        return 0;
    }
    if (!texture || texture->Width() != 256 || texture->Height() != 256)
        fuzz::Fail("the font texture is not 256 x 256");
    CheckKeyedOut(*texture, 0xFF000000u);
    return 0;
}
