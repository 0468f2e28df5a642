#include "pfD3DX8.h"

HRESULT D3DX8::CreateTextureFromFileEx(Direct3DDevice8* device, const std::string& path,
                                       int32_t width, int32_t height, int32_t mipLevels,
                                       uint32_t usage, uint32_t format, uint32_t pool,
                                       uint32_t filter, uint32_t mipFilter, uint32_t colorKey,
                                       D3DXIMAGE_INFO* info, void* palette, TextureRef& texture) {
    (void)device;
    (void)path;
    (void)width;
    (void)height;
    (void)mipLevels;
    (void)usage;
    (void)format;
    (void)pool;
    (void)filter;
    (void)mipFilter;
    (void)colorKey;
    (void)info;
    (void)palette;
    (void)texture;
    return D3DXERR_INVALIDDATA;
}
