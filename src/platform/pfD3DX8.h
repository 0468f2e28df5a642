// The D3DX-8-style utility object: PNG images loaded into textures.
#pragma once

#include "pfD3D8.h"
#include "pfSystem.h"

#include <map>
#include <string>
#include <vector>

constexpr int32_t D3DX_DEFAULT = -1;
constexpr uint32_t D3DX_FILTER_NONE = 1;
constexpr uint32_t D3DX_FILTER_POINT = 2;

struct D3DXIMAGE_INFO {
    uint32_t Width, Height, Depth, MipLevels, Format, ResourceType, ImageFileFormat;
};

class D3DX8 {
  public:
    // Decodes the PNG at path to ARGB, scales it to width x height with point
    // sampling (D3DX_DEFAULT: the file's own size), and turns every pixel
    // whose whole ARGB value equals colorKey into transparent black (0).
    // info, when given, receives the file's size. Fails for a missing,
    // truncated or undecodable file.
    HRESULT CreateTextureFromFileEx(Direct3DDevice8* device, const std::string& path, int32_t width,
                                    int32_t height, int32_t mipLevels, uint32_t usage,
                                    uint32_t format, uint32_t pool, uint32_t filter,
                                    uint32_t mipFilter, uint32_t colorKey, D3DXIMAGE_INFO* info,
                                    void* palette, TextureRef& texture);
    // Why the last call failed ("" after a success).
    const std::string& LastError() const { return LastErrorText; }

  private:
    // A file that failed to decode, as it was then: an unchanged file fails
    // again at once instead of being decoded again.
    struct FailedFile {
        FileIdentity Identity;
        std::string Reason;
    };
    std::map<std::string, FailedFile> Failed;
    std::string LastErrorText;
};
using D3DX8Ref = std::shared_ptr<D3DX8>;

// Starts decoding these PNG files on a thread of their own, for the texture
// loads (and the window's icon) that ask for them next.
void ReadTexturesAhead(std::vector<std::string> paths);
