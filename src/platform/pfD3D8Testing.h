// Watching the device from tests and benchmarks: each call as it is made,
// failures on demand, and what may change about making devices.
#pragma once

#include "pfD3D8.h"

#include <array>
#include <cstdint>

// The device operations, as an observer sees them.
enum class D3DOp {
    TestCooperativeLevel,
    Reset,
    Clear,
    BeginScene,
    EndScene,
    Present,
    SetVertexShader,
    SetRenderState,
    SetTextureStageState,
    SetTexture,
    DrawPrimitiveUP,
};

// One device operation as it is made, failing or not:
//   Clear: A flags, B rect count, C colour
//   SetVertexShader: A handle
//   SetRenderState: A state, B value
//   SetTextureStageState: A stage, B type, C value
//   SetTexture: A stage, Texture the texture (nullptr for none)
//   DrawPrimitiveUP: A primitive type, B primitive count, C stride,
//     Texture the texture bound to stage 0, Vertices the first four
struct D3DCall {
    D3DOp Op = D3DOp::TestCooperativeLevel;
    uint32_t A = 0;
    uint32_t B = 0;
    uint32_t C = 0;
    const Direct3DTexture8* Texture = nullptr;
    std::array<TLVertex, 4> Vertices{};
};

// Something that watches a device's calls (a test, a benchmark capturing a
// frame) and may stand in for a failing driver.
class D3DCallObserver {
  public:
    virtual ~D3DCallObserver() = default;
    // Sees each call before it takes effect; true makes it fail with
    // D3DERR_INVALIDCALL.
    virtual bool Fails(const D3DCall& call) = 0;
    // A cooperative level to report instead of the real one (D3D_OK: none).
    // After a successful Reset, DeviceWasReset is called.
    virtual HRESULT ForcedLevel() { return D3D_OK; }
    virtual void DeviceWasReset() {}
};

// The observer of every later call on the device (nullptr: none); the device
// does not own it.
void SetDeviceObserver(Direct3DDevice8& device, D3DCallObserver* observer);

// What a test or a benchmark may change about making devices: creation
// failing for chosen behaviour flags, the display-mode query failing, and
// devices without a window (they draw; Present then shows nothing).
class D3DCreationObserver {
  public:
    virtual ~D3DCreationObserver() = default;
    virtual bool FailsCreation(uint32_t behaviorFlags) = 0;
    virtual bool FailsDisplayMode() = 0;
    virtual bool AllowsNoWindow() = 0;
};
// The observer of later creations and display-mode queries (nullptr: none,
// the default); it is not owned.
void SetD3DCreationObserver(D3DCreationObserver* observer);
