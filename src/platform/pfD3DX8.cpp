// Loading PNG files into textures: scaled, colour-keyed, and a file that failed
// to decode refused at once until it changes.
#include "pfD3DX8.h"

#include "pfImageReadAhead.h"
#include "pfPng.h"

namespace {

constexpr uint32_t D3DRTYPE_TEXTURE = 3;
constexpr uint32_t D3DXIFF_PNG = 3;

// D3DX_DEFAULT and 0 mean the file's own size (never enlarged to a power of
// two, so texture coordinates address the image exactly).
bool RequestedSize(int32_t requested, uint32_t fileSize, uint32_t& size) {
    if (requested == D3DX_DEFAULT || requested == 0) {
        size = fileSize;
        return true;
    }
    if (requested < 0 || static_cast<uint32_t>(requested) > PngMaxSide)
        return false;
    size = static_cast<uint32_t>(requested);
    return true;
}

// Failed files remembered at most; beyond that the memory starts over.
constexpr size_t MaxFailedFiles = 64;

} // namespace

HRESULT D3DX8::CreateTextureFromFileEx(Direct3DDevice8* device, const std::string& path,
                                       int32_t width, int32_t height, int32_t mipLevels,
                                       uint32_t usage, uint32_t format, uint32_t pool,
                                       uint32_t filter, uint32_t mipFilter, uint32_t colorKey,
                                       D3DXIMAGE_INFO* info, void* palette, TextureRef& texture) {
    // One level of A8R8G8B8 in system memory whatever is asked; every filter
    // scales by point sampling.
    (void)mipLevels;
    (void)usage;
    (void)format;
    (void)filter;
    (void)mipFilter;
    (void)palette;
    LastErrorText.clear();
    if (!device) {
        LastErrorText = "no device";
        return D3DERR_INVALIDCALL;
    }
    // A load that failed is tried again at every draw: an unchanged file
    // gives the same answer without being read again.
    FailedFile now{};
    bool known = IdentifyFile(path, now.Identity);
    auto failed = Failed.find(path);
    if (known && failed != Failed.end() && failed->second.Identity == now.Identity) {
        LastErrorText = failed->second.Reason;
        return D3DXERR_INVALIDDATA;
    }
    uint32_t fileWidth = 0, fileHeight = 0;
    std::vector<uint32_t> pixels;
    if (!TakeImageReadAhead(path, fileWidth, fileHeight, pixels) &&
        !DecodePng(path, fileWidth, fileHeight, pixels, LastErrorText)) {
        if (known) {
            if (Failed.size() >= MaxFailedFiles)
                Failed.clear();
            now.Reason = LastErrorText;
            Failed[path] = now;
        }
        return D3DXERR_INVALIDDATA;
    }
    Failed.erase(path);
    uint32_t w = 0, h = 0;
    if (!RequestedSize(width, fileWidth, w) || !RequestedSize(height, fileHeight, h) ||
        static_cast<uint64_t>(w) * h > PngMaxPixels) {
        LastErrorText = "a texture size the loader cannot make";
        return D3DERR_INVALIDCALL;
    }

    // The key is compared with the whole ARGB value, before any scaling.
    for (uint32_t& p : pixels)
        if (p == colorKey)
            p = 0;

    std::shared_ptr<Direct3DTexture8> made;
    if (w == fileWidth && h == fileHeight) {
        // The file's own size: the decoded pixels become the texture's as they are.
        made = std::make_shared<Direct3DTexture8>(static_cast<int32_t>(w), static_cast<int32_t>(h),
                                                  pool, std::move(pixels));
    } else {
        made = std::make_shared<Direct3DTexture8>(static_cast<int32_t>(w), static_cast<int32_t>(h),
                                                  pool);
        uint32_t* out = made->Pixels();
        // Point scaling: each texel takes the file pixel under its centre.
        for (uint32_t y = 0; y < h; ++y) {
            uint64_t sy = (2ull * y + 1) * fileHeight / (2ull * h);
            const uint32_t* src = pixels.data() + sy * fileWidth;
            for (uint32_t x = 0; x < w; ++x)
                out[static_cast<size_t>(y) * w + x] = src[(2ull * x + 1) * fileWidth / (2ull * w)];
        }
    }
    if (info) {
        info->Width = fileWidth;
        info->Height = fileHeight;
        info->Depth = 1;
        info->MipLevels = 1;
        info->Format = D3DFMT_A8R8G8B8;
        info->ResourceType = D3DRTYPE_TEXTURE;
        info->ImageFileFormat = D3DXIFF_PNG;
    }
    texture = std::move(made);
    return D3D_OK;
}

void ReadTexturesAhead(std::vector<std::string> paths) {
    ReadImagesAhead(std::move(paths));
}
