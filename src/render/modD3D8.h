// The graphics device, the texture list, sprite drawing and the frame.
#pragma once

#include "pfArrays.h"
#include "pfD3D8.h"
#include "pfD3DX8.h"
#include "pfDirectX8.h"
#include "pfErrors.h"

#include <cstdint>
#include <string>

extern DirectX8Ref DX;
extern Direct3D8Ref D3D;
extern D3DX8Ref D3DX;
extern DeviceRef Device;
extern D3DDISPLAYMODE DisplayMode;
extern D3DPRESENT_PARAMETERS PresentParams;
extern int32_t ScreenWidth;
extern int32_t ScreenHeight;

struct TextureEntry {
    TextureRef Texture;
    int32_t Width;
    int32_t Height;
    std::string Path;
    int32_t LastUsed;
    VbBool Loaded;
};

extern VbDynArray<TextureEntry> Textures;
extern int32_t TextureCount;
extern int32_t CurrentTexture;
extern VbDynArray<int32_t> GraphicIds;
extern int32_t GraphicCount;

// The folder of the images and the font: data/graphics beside the program.
std::string GraphicsDir();
// The numbered image n there.
std::string GraphicPath(int32_t Number);
// Starts decoding the images the first frames draw (the icon, the font and
// the first numbered images), for the loads that come next.
constexpr int32_t MaxGraphicsReadAhead = 16;
void ReadGraphicsAhead();

void InitD3D();
VbBool TryCreateDevice(int32_t BehaviorFlags);
void SetRenderStates();
void ReleaseD3D();
// The device check that opens every frame: false when the frame is to be skipped.
bool CheckDevice();

void LoadGraphics();
int32_t AddTexture(const std::string& Path);
void LoadTexture(int32_t Index);
void SelectTexture(int32_t Index);

void DrawSprite(int32_t TextureId, int32_t X, int32_t Y, int32_t SrcX, int32_t SrcY, int32_t Width,
                int32_t Height, int32_t SrcWidth, int32_t SrcHeight, int32_t& TexWidth,
                int32_t& TexHeight, uint32_t Colour0, uint32_t Colour1, uint32_t Colour2,
                uint32_t Colour3, uint8_t Shadow, float Angle, int32_t Alpha, int32_t Red,
                int32_t Green, int32_t Blue);

void RenderFrame();
