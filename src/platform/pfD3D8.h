// A Direct3D-8-style device on our own software rasteriser.
//
// Only what the game uses is here: a windowed device with one X8R8G8B8 back
// buffer, pre-transformed vertices (TLVertex) drawn as triangle strips with
// point-sampled, wrapping textures, modulated by the vertex colour and
// alpha-blended over the back buffer. Present shows the back buffer in the
// device window through SDL2. Results are HRESULTs: negative means failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pfRenderTypes.h"
#include "pfResult.h"
#include "pfWindow.h"

constexpr HRESULT D3DERR_NOTAVAILABLE = static_cast<HRESULT>(0x8876086Au);
constexpr HRESULT D3DERR_INVALIDCALL = static_cast<HRESULT>(0x8876086Cu);
constexpr HRESULT D3DERR_DEVICELOST = static_cast<HRESULT>(0x88760868u);
constexpr HRESULT D3DERR_DEVICENOTRESET = static_cast<HRESULT>(0x88760869u);
constexpr HRESULT D3DXERR_INVALIDDATA = static_cast<HRESULT>(0x88760B59u);

constexpr uint32_t D3DFVF_XYZRHW = 0x004;
constexpr uint32_t D3DFVF_DIFFUSE = 0x040;
constexpr uint32_t D3DFVF_TEX1 = 0x100;
constexpr uint32_t D3DFMT_UNKNOWN = 0;
constexpr uint32_t D3DFMT_X8R8G8B8 = 22;
constexpr uint32_t D3DFMT_A8R8G8B8 = 21;
constexpr uint32_t D3DDEVTYPE_HAL = 1;
constexpr uint32_t D3DSWAPEFFECT_COPY = 3;
constexpr uint32_t D3DCLEAR_TARGET = 1;
constexpr uint32_t D3DPT_TRIANGLESTRIP = 5;
constexpr uint32_t D3DPOOL_DEFAULT = 0;
constexpr uint32_t D3DPOOL_MANAGED = 1;
constexpr uint32_t D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x20;
constexpr uint32_t D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x40;
constexpr uint32_t D3DCREATE_MIXED_VERTEXPROCESSING = 0x80;
constexpr uint32_t D3DCREATE_PUREDEVICE = 0x10;

// Render states and texture-stage states the game sets.
constexpr uint32_t D3DRS_ZENABLE = 7;
constexpr uint32_t D3DRS_FILLMODE = 8;
constexpr uint32_t D3DRS_ZWRITEENABLE = 14;
constexpr uint32_t D3DRS_SRCBLEND = 19;
constexpr uint32_t D3DRS_DESTBLEND = 20;
constexpr uint32_t D3DRS_CULLMODE = 22;
constexpr uint32_t D3DRS_ALPHABLENDENABLE = 27;
constexpr uint32_t D3DRS_LIGHTING = 137;
constexpr uint32_t D3DRS_POINTSPRITEENABLE = 156;
constexpr uint32_t D3DRS_POINTSCALEENABLE = 157;
constexpr uint32_t D3DTSS_COLOROP = 1;
constexpr uint32_t D3DTSS_ALPHAOP = 4;
constexpr uint32_t D3DTSS_MAGFILTER = 16;
constexpr uint32_t D3DTSS_MINFILTER = 17;
constexpr uint32_t D3DCMP_LESSEQUAL = 4;
constexpr uint32_t D3DFILL_SOLID = 3;
constexpr uint32_t D3DCULL_NONE = 1;
constexpr uint32_t D3DTEXF_POINT = 1;

struct D3DDISPLAYMODE {
    uint32_t Width, Height, RefreshRate, Format;
};

struct D3DPRESENT_PARAMETERS {
    uint32_t BackBufferWidth;
    uint32_t BackBufferHeight;
    uint32_t BackBufferFormat;
    uint32_t BackBufferCount;
    uint32_t MultiSampleType;
    uint32_t SwapEffect;
    HWND hDeviceWindow;
    int32_t Windowed;
    int32_t EnableAutoDepthStencil;
    uint32_t AutoDepthStencilFormat;
    uint32_t Flags;
    uint32_t FullScreen_RefreshRateInHz;
    uint32_t FullScreen_PresentationInterval;
};

class Direct3DDevice8 {
  public:
    Direct3DDevice8(HWND window, uint32_t behaviorFlags, const D3DPRESENT_PARAMETERS& params);
    ~Direct3DDevice8();
    Direct3DDevice8(const Direct3DDevice8&) = delete;
    Direct3DDevice8& operator=(const Direct3DDevice8&) = delete;

    HRESULT TestCooperativeLevel();
    HRESULT Reset(D3DPRESENT_PARAMETERS& params);
    HRESULT Clear(uint32_t count, const void* rects, uint32_t flags, uint32_t colour, float z,
                  uint32_t stencil);
    HRESULT BeginScene();
    HRESULT EndScene();
    HRESULT Present(const void* sourceRect, const void* destRect, HWND overrideWindow,
                    const void* dirtyRegion);
    HRESULT SetVertexShader(uint32_t handle);
    HRESULT SetRenderState(uint32_t state, uint32_t value);
    HRESULT SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value);
    HRESULT SetTexture(uint32_t stage, const TextureRef& texture);
    HRESULT DrawPrimitiveUP(uint32_t primitiveType, uint32_t primitiveCount, const void* vertices,
                            uint32_t stride);

    uint32_t BehaviorFlags() const { return behaviorFlags_; }
    // The stored states, the bound texture and the vertex format, as last set
    // (or as the defaults after creation and Reset).
    uint32_t RenderState(uint32_t state) const;
    uint32_t TextureStageState(uint32_t stage, uint32_t type) const;
    const Direct3DTexture8* BoundTexture(uint32_t stage) const;
    uint32_t VertexShader() const;
    // The back buffer, 640 x 480 X8R8G8B8 pixels, row by row; the top byte
    // carries nothing (mask it off).
    const uint32_t* BackBuffer() const;
    int32_t BackBufferWidth() const;
    int32_t BackBufferHeight() const;

    // The device's state, for the platform's own code.
    struct Impl;
    Impl& Implementation() { return *impl_; }

  private:
    uint32_t behaviorFlags_;
    std::unique_ptr<Impl> impl_;
};
using DeviceRef = std::shared_ptr<Direct3DDevice8>;

class Direct3D8 {
  public:
    HRESULT GetAdapterDisplayMode(uint32_t adapter, D3DDISPLAYMODE& mode);
    HRESULT CreateDevice(uint32_t adapter, uint32_t deviceType, HWND focusWindow,
                         uint32_t behaviorFlags, D3DPRESENT_PARAMETERS& params, DeviceRef& device);
};
using Direct3D8Ref = std::shared_ptr<Direct3D8>;

// Packs alpha, red, green and blue (each 0 to 255) into one ARGB colour.
uint32_t D3DColorARGB(int16_t a, int16_t r, int16_t g, int16_t b);
