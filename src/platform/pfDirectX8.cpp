// The root object: hands out the Direct3D and DirectMusic objects.
#include "pfDirectX8.h"

HRESULT DirectX8::Direct3DCreate(Direct3D8Ref& d3d) {
    d3d = std::make_shared<Direct3D8>();
    return D3D_OK;
}

HRESULT DirectX8::DirectMusicLoaderCreate(DirectMusicLoader8Ref& loader) {
    return CreateDirectMusicLoader(loader);
}

HRESULT DirectX8::DirectMusicPerformanceCreate(DirectMusicPerformance8Ref& performance) {
    return CreateDirectMusicPerformance(performance);
}
