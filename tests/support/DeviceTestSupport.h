// Shared helpers of the device tests: a window-less device with the game's
// drawing states, quads, textures and back-buffer reads.
#pragma once

#include "pfD3D8.h"
#include "pfD3D8Testing.h"
#include "support/D3DRecorder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

inline D3DPRESENT_PARAMETERS GameParams(HWND window = 0) {
    D3DPRESENT_PARAMETERS p{};
    p.BackBufferWidth = 640;
    p.BackBufferHeight = 480;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.BackBufferCount = 1;
    p.SwapEffect = D3DSWAPEFFECT_COPY;
    p.hDeviceWindow = window;
    p.Windowed = -1;
    return p;
}

// The game's fixed drawing states.
inline void ApplyGameStates(Direct3DDevice8& d) {
    d.SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    d.SetRenderState(D3DRS_LIGHTING, 0);
    d.SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d.SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d.SetRenderState(D3DRS_ALPHABLENDENABLE, static_cast<uint32_t>(-1));
    d.SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d.SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    d.SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_POINT);
    d.SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_POINT);
}

// A device without a window, watched by a recorder; the test settings are
// restored afterwards.
class HeadlessDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        D3DTest() = D3DTestSettings{};
        D3DTest().AllowNoWindow = true;
        D3DPRESENT_PARAMETERS p = GameParams();
        ASSERT_EQ(
            D3D.CreateDevice(0, D3DDEVTYPE_HAL, 0, D3DCREATE_SOFTWARE_VERTEXPROCESSING, p, Device),
            D3D_OK);
        SetDeviceObserver(*Device, &Recorder);
        ApplyGameStates(*Device);
        Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        ASSERT_EQ(Device->BeginScene(), D3D_OK);
    }
    void TearDown() override { D3DTest() = D3DTestSettings{}; }

    uint32_t Pixel(int x, int y) const {
        return Device->BackBuffer()[y * Device->BackBufferWidth() + x] & 0xFFFFFFu;
    }
    bool Covered(int x, int y) const { return Pixel(x, y) != 0; }
    int CoveredCount() const {
        int n = 0;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                n += Covered(x, y) ? 1 : 0;
        return n;
    }
    HRESULT Draw(const std::array<TLVertex, 4>& q) {
        return Device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q.data(), sizeof(TLVertex));
    }

    Direct3D8 D3D;
    D3DRecorder Recorder; // forces levels and failures where a test asks
    DeviceRef Device;
};

// A quad in the game's vertex order: top left, top right, bottom left, bottom right.
inline std::array<TLVertex, 4> Quad(float x0, float y0, float x1, float y1, float u0, float v0,
                                    float u1, float v1, uint32_t colour = 0xFFFFFFFFu) {
    return {TLVertex{x0, y0, 0, 1, colour, u0, v0}, TLVertex{x1, y0, 0, 1, colour, u1, v0},
            TLVertex{x0, y1, 0, 1, colour, u0, v1}, TLVertex{x1, y1, 0, 1, colour, u1, v1}};
}

// The same quad as a strip whose triangles are not an upright rectangle in
// the usual order (left column first), so the general triangle path draws it.
inline std::array<TLVertex, 4> ColumnOrder(const std::array<TLVertex, 4>& q) {
    return {q[0], q[2], q[1], q[3]};
}

// A texture whose texel (x, y) is opaque with x in red and y in green.
inline TextureRef IndexTexture(int w, int h) {
    auto t = std::make_shared<Direct3DTexture8>(w, h, D3DPOOL_MANAGED);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            t->Pixels()[y * w + x] = 0xFF000000u | (static_cast<uint32_t>(x) << 16) |
                                     (static_cast<uint32_t>(y) << 8) | 0x01u;
    return t;
}
inline uint32_t IndexTexel(int x, int y) {
    return (static_cast<uint32_t>(x) << 16) | (static_cast<uint32_t>(y) << 8) | 0x01u;
}

inline TextureRef SolidTexture(uint32_t argb, int w = 4, int h = 4) {
    auto t = std::make_shared<Direct3DTexture8>(w, h, D3DPOOL_MANAGED);
    std::fill_n(t->Pixels(), w * h, argb);
    return t;
}
