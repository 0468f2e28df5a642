// Device observers for tests: one that records the calls, makes chosen
// operations fail and forces the cooperative level; one that makes device
// creation fail or allows devices without a window.
#pragma once

#include "pfD3D8Testing.h"

#include <set>
#include <vector>

class D3DRecorder : public D3DCallObserver {
  public:
    bool Recording = false;     // keep each call in Calls
    std::vector<D3DCall> Calls; // in the order made, failing or not
    std::set<D3DOp> FailingOps; // these fail with D3DERR_INVALIDCALL
    // The level TestCooperativeLevel reports (D3D_OK: the real one). A
    // forced DEVICENOTRESET ends with a successful Reset; a forced
    // DEVICELOST stays until changed (Reset then fails as lost).
    HRESULT Level = D3D_OK;

    bool Fails(const D3DCall& call) override {
        if (Recording)
            Calls.push_back(call);
        return FailingOps.count(call.Op) != 0;
    }
    HRESULT ForcedLevel() override { return Level; }
    void DeviceWasReset() override {
        if (Level == D3DERR_DEVICENOTRESET)
            Level = D3D_OK;
    }
};

// The settings of device creation for tests, watching every creation once
// D3DTest() has been called.
struct D3DTestSettings : D3DCreationObserver {
    std::set<uint32_t> FailingBehaviorFlags;
    bool FailDisplayMode = false;
    bool AllowNoWindow = false;

    bool FailsCreation(uint32_t flags) override { return FailingBehaviorFlags.count(flags) != 0; }
    bool FailsDisplayMode() override { return FailDisplayMode; }
    bool AllowsNoWindow() override { return AllowNoWindow; }
};

inline D3DTestSettings& D3DTest() {
    static D3DTestSettings settings;
    SetD3DCreationObserver(&settings);
    return settings;
}
