// The texture loader with the two parameter sets the game uses.
#include "FuzzSupport.h"
#include "FuzzTargets.h"
#include "pfD3DX8.h"
#include "pfPng.h"

#include <array>
#include <string>
#include <vector>

namespace {

uint32_t Crc32(const uint8_t* data, size_t size) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// The input with the checksum of every whole chunk made right, so that
// mutated files also get past libpng's checksum test into the decoding.
// Empty when nothing needed repair.
std::vector<uint8_t> WithChunkCrcsRepaired(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out(data, data + size);
    bool changed = false;
    for (size_t pos = 8; size >= pos + 12;) {
        uint32_t length = (uint32_t{out[pos]} << 24) | (uint32_t{out[pos + 1]} << 16) |
                          (uint32_t{out[pos + 2]} << 8) | out[pos + 3];
        if (length > size - pos - 12)
            break;
        size_t at = pos + 8 + length;
        uint32_t crc = Crc32(out.data() + pos + 4, 4 + size_t{length});
        for (int k = 0; k < 4; ++k) {
            auto b = static_cast<uint8_t>(crc >> (24 - 8 * k));
            changed |= out[at + k] != b;
            out[at + k] = b;
        }
        pos = at + 4;
    }
    if (!changed)
        out.clear();
    return out;
}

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

// A failed load must fail the same way when the game tries it again at its
// next draw (the loader then answers from its memory of failed files).
void CheckFailsAgain(D3DX8& d3dx, HRESULT hr, const TextureRef& texture, HRESULT again,
                     const TextureRef& againTexture, const std::string& reason) {
    if (texture || againTexture)
        fuzz::Fail("a failed load returned a texture");
    if (again != hr || d3dx.LastError() != reason)
        fuzz::Fail("a failed load answers differently the second time");
}

HRESULT LoadSprite(D3DX8& d3dx, D3DXIMAGE_INFO& info, TextureRef& texture) {
    info = {};
    return d3dx.CreateTextureFromFileEx(fuzz::SharedDevice().get(), InputPath(), D3DX_DEFAULT,
                                        D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN,
                                        D3DPOOL_MANAGED, D3DX_FILTER_POINT, D3DX_FILTER_NONE,
                                        0x00FF00FFu, &info, nullptr, texture);
}

HRESULT LoadFontImage(D3DX8& d3dx, TextureRef& texture) {
    return d3dx.CreateTextureFromFileEx(fuzz::SharedDevice().get(), InputPath(), 256, 256, 0, 0,
                                        D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_FILTER_POINT,
                                        D3DX_FILTER_POINT, 0xFF000000u, nullptr, nullptr, texture);
}

// Each file gets a fresh loader: its memory of failed files must not answer
// for the next input, which is written to the same path.
void FuzzSpriteFile(const uint8_t* data, size_t size) {
    fuzz::WriteInput(InputPath(), data, size);
    D3DX8 d3dx;
    D3DXIMAGE_INFO info{};
    TextureRef texture;
    HRESULT hr = LoadSprite(d3dx, info, texture);
    if (hr < 0) {
        std::string reason = d3dx.LastError();
        TextureRef again;
        CheckFailsAgain(d3dx, hr, texture, LoadSprite(d3dx, info, again), again, reason);
        return;
    }
    if (!texture)
        fuzz::Fail("a successful load returned no texture");
    if (info.Width == 0 || info.Height == 0 || info.Width > PngMaxSide || info.Height > PngMaxSide)
        fuzz::Fail("the information record holds a size the decoder refuses");
    if (static_cast<uint32_t>(texture->Width()) != info.Width ||
        static_cast<uint32_t>(texture->Height()) != info.Height)
        fuzz::Fail("the texture's size differs from the file's");
    CheckKeyedOut(*texture, 0x00FF00FFu);
}

void FuzzFontImageFile(const uint8_t* data, size_t size) {
    fuzz::WriteInput(InputPath(), data, size);
    D3DX8 d3dx;
    TextureRef texture;
    HRESULT hr = LoadFontImage(d3dx, texture);
    if (hr < 0) {
        std::string reason = d3dx.LastError();
        TextureRef again;
        CheckFailsAgain(d3dx, hr, texture, LoadFontImage(d3dx, again), again, reason);
        return;
    }
    if (!texture || texture->Width() != 256 || texture->Height() != 256)
        fuzz::Fail("the font texture is not 256 x 256");
    CheckKeyedOut(*texture, 0xFF000000u);
}

} // namespace

int FuzzTextureSprite(const uint8_t* data, size_t size) {
    FuzzSpriteFile(data, size);
    std::vector<uint8_t> repaired = WithChunkCrcsRepaired(data, size);
    if (!repaired.empty())
        FuzzSpriteFile(repaired.data(), repaired.size());
    return 0;
}

int FuzzTextureFont(const uint8_t* data, size_t size) {
    FuzzFontImageFile(data, size);
    std::vector<uint8_t> repaired = WithChunkCrcsRepaired(data, size);
    if (!repaired.empty())
        FuzzFontImageFile(repaired.data(), repaired.size());
    return 0;
}
