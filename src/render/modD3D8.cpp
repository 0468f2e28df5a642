// Stand-in until the graphics device lands: sets the screen size and makes the window.
#include "modD3D8.h"

#include "frmMain.h"

DirectX8Ref DX;
Direct3D8Ref D3D;
D3DX8Ref D3DX;
DeviceRef Device;
D3DDISPLAYMODE DisplayMode;
D3DPRESENT_PARAMETERS PresentParams;
int32_t ScreenWidth = 0;
int32_t ScreenHeight = 0;
VbDynArray<TextureEntry> Textures;
int32_t TextureCount = 0;
int32_t CurrentTexture = 0;
VbDynArray<int32_t> GraphicIds;
int32_t GraphicCount = 0;

void InitD3D() {
    frmMain_hWnd();
    ScreenWidth = 640;
    ScreenHeight = 480;
}
void ReleaseD3D() {}
void RenderFrame() {}
