// The root object from which the graphics and music objects are obtained.
#pragma once

#include "pfD3D8.h"
#include "pfD3DX8.h"
#include "pfDirectMusic.h"

#include <memory>

class DirectX8 {
  public:
    HRESULT Direct3DCreate(Direct3D8Ref& d3d);
    HRESULT DirectMusicLoaderCreate(DirectMusicLoader8Ref& loader);
    HRESULT DirectMusicPerformanceCreate(DirectMusicPerformance8Ref& performance);
};
using DirectX8Ref = std::shared_ptr<DirectX8>;
