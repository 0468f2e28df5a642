// The graphics device, the texture list, sprite drawing and the frame.
#include "modD3D8.h"

#include "frmMain.h"
#include "modMain.h"
#include "modText.h"
#include "modUDT.h"
#include "pfMessageBox.h"
#include "pfSystem.h"
#include "pfWindow.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>

// Keeps the graphics device and a list of textures, and draws each frame of the game with them.
// InitD3D has to run first: it makes the device, records the numbered images by path and sets the
// render states. An image is loaded only when SelectTexture first binds it. RenderFrame then
// checks the device, clears the picture and draws items back to front; each sprite goes through
// DrawSprite, which builds a four-vertex strip from its arguments. The globals below are the state
// these functions share, so drawing depends on the last bound texture and on the present
// parameters kept for a reset.
DirectX8Ref DX;
Direct3D8Ref D3D;
D3DX8Ref D3DX;
DeviceRef Device;
D3DDISPLAYMODE DisplayMode;
// Filled by TryCreateDevice and kept, since CheckDevice resets the device with the same values.
D3DPRESENT_PARAMETERS PresentParams;
int32_t ScreenWidth = 0;
int32_t ScreenHeight = 0;
// AddTexture fills entries from 1 up to TextureCount. Index 0 is never loaded: SelectTexture binds
// whatever texture entry 0 holds.
VbDynArray<TextureEntry> Textures;
int32_t TextureCount = 0;
// The index bound last. SelectTexture skips the bind when it is asked for this one again, so a
// texture set on the device by another path would have to update it too.
int32_t CurrentTexture = 0;
// Maps an image's file number to its index in Textures. The two can differ, because other textures
// may be added to the same list.
VbDynArray<int32_t> GraphicIds;
int32_t GraphicCount = 0;

namespace {

// Black with alpha 0x37, which is 55 of 255: a shadow covers what lies under it by about 22
// percent.
constexpr uint32_t ShadowAlpha55 = 0x37000000;
constexpr uint32_t SpriteColourKey = 0x00FF00FF; // red 255 + blue 255 * 65536: magenta, alpha 0

Direct3DDevice8& Dev() {
    if (!Device)
        RaiseError(ErrObjectNotSet, "Object variable not set (no graphics device)");
    return *Device;
}

// Runs one step of DrawSprite: an error skips the rest of that step only.
template <typename F> void Step(F&& step) {
    // Only VbError is swallowed; any other exception still leaves DrawSprite.
    try {
        step();
    } catch (const VbError&) {
    }
}

// The texture-list index of the image file number n. The images are found
// from 1.png on up to the first missing number, so an image that is not in
// the table means that file is missing.
int32_t Graphic(int32_t n) {
    if (n < 0 || n > GraphicCount || !GraphicIds.HasElements()) {
        // Names the first gap, not the image asked for: with 1.png to 4.png found and image 7
        // needed, the message gives 5.png as missing.
        std::string missing = GraphicPath(GraphicCount + 1);
        std::string found =
            GraphicCount == 0 ? "no images were found"
                              : "only 1.png to " + std::to_string(GraphicCount) + ".png were found";
        RaiseError(ErrSubscript,
                   "Subscript out of range: image " + std::to_string(n) + " is needed, but " +
                       missing + " is missing (the images are numbered from 1 without gaps; " +
                       found + ")",
                   missing);
    }
    return GraphicIds(n);
}

HWND DeviceWindow() {
    // Without a display there is no window; device creation then fails on its own.
    try {
        return frmMain_hWnd();
    } catch (const VbError&) {
        return 0;
    }
}

} // namespace

std::string GraphicsDir() {
    return AppPath() + "/data/graphics";
}

std::string GraphicPath(int32_t Number) {
    return GraphicsDir() + "/" + std::to_string(Number) + ".png";
}

void ReadGraphicsAhead() {
    std::vector<std::string> paths{MainWindowIconPath(), FontImagePath()};
    // Stops at the first gap, as LoadGraphics does, but also at MaxGraphicsReadAhead; images
    // beyond that limit are still listed by LoadGraphics.
    for (int32_t n = 1; n <= MaxGraphicsReadAhead && FileExists(GraphicPath(n)); ++n)
        paths.push_back(GraphicPath(n));
    ReadTexturesAhead(std::move(paths));
}

// ---------------------------------------------------------------------------
// The device

void InitD3D() {
    DX = std::make_shared<DirectX8>();
    CheckHr(DX->Direct3DCreate(D3D), "Direct3DCreate");
    D3DX = std::make_shared<D3DX8>();

    bool created = false;
    // The flag sets are tried in this order and the first that gives a device is kept. A failed
    // try leaves Device empty, so the next starts afresh.
    for (int32_t flags : {0x50, 0x40, 0x80, 0x20}) {
        if (TryCreateDevice(flags)) {
            created = true;
            break;
        }
    }
    if (!created) {
        MsgBox("Could not init D3DDevice8. Exiting...", MsgBoxStyle::OkOnly, "vorlane");
        ReleaseD3D();
        std::exit(1);
    }

    // All of this needs the device or the lists, so it runs only after the loop has succeeded.
    // LoadGraphics records paths and decodes nothing yet.
    LoadGraphics();
    SetRenderStates();
    LoadFontTexture();
    LoadFontData();
    InitColours();
}

// Reports failure by its result instead of raising, so that InitD3D can try the next flags. On
// VbFalse Device is empty, though the screen size and present parameters may already be set.
VbBool TryCreateDevice(int32_t BehaviorFlags) {
    try {
        if (!D3D)
            RaiseError(ErrObjectNotSet, "Object variable not set (no Direct3D object)");
        CheckHr(D3D->GetAdapterDisplayMode(0, DisplayMode), "GetAdapterDisplayMode");
        // The picture is 640 x 480 whatever the desktop's mode or the window's scale; positions in
        // RenderFrame are worked out from these two values.
        ScreenWidth = 640;
        ScreenHeight = 480;

        PresentParams.BackBufferWidth = 640;
        PresentParams.BackBufferHeight = 480;
        PresentParams.BackBufferFormat = D3DFMT_X8R8G8B8;
        PresentParams.BackBufferCount = 1;
        PresentParams.SwapEffect = D3DSWAPEFFECT_COPY;
        PresentParams.hDeviceWindow = DeviceWindow();
        PresentParams.Windowed = VbTrue;

        // The old device is let go before the new one is asked for, so this reference does not
        // keep two alive at once.
        if (Device)
            Device.reset();
        CheckHr(D3D->CreateDevice(0, D3DDEVTYPE_HAL, PresentParams.hDeviceWindow,
                                  static_cast<uint32_t>(BehaviorFlags), PresentParams, Device),
                "CreateDevice");
        // A success code without a device counts as a failure too.
        if (!Device)
            RaiseError(ErrObjectNotSet, "CreateDevice returned no device");
        return VbTrue;
    } catch (const std::exception&) {
        Device.reset();
        return VbFalse;
    }
}

// Called after creation and again after each reset, because a reset puts the device's states back
// to their defaults. A state that must last belongs here.
void SetRenderStates() {
    Direct3DDevice8& d = Dev();
    // XYZRHW means that vertices are already in screen pixels and no matrix is applied. The format
    // must match the layout of TLVertex.
    CheckHr(d.SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1), "SetVertexShader");
    CheckHr(d.SetRenderState(D3DRS_LIGHTING, 0), "SetRenderState(LIGHTING)");
    // Source alpha weighs the new pixel and its inverse the old one: at alpha 55 the result is
    // 55/255 of the sprite and 200/255 of the background.
    CheckHr(d.SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA), "SetRenderState(SRCBLEND)");
    CheckHr(d.SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA), "SetRenderState(DESTBLEND)");
    // The value is all bits set, which is not zero and so switches blending on.
    CheckHr(d.SetRenderState(D3DRS_ALPHABLENDENABLE, static_cast<uint32_t>(-1)),
            "SetRenderState(ALPHABLENDENABLE)");
    CheckHr(d.SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID), "SetRenderState(FILLMODE)");
    // Without culling, a quad shows whichever way round its corners run.
    CheckHr(d.SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), "SetRenderState(CULLMODE)");
    // With no depth test, the order of the draw calls alone decides what lies on top.
    CheckHr(d.SetRenderState(D3DRS_ZENABLE, 0), "SetRenderState(ZENABLE)");
    CheckHr(d.SetRenderState(D3DRS_ZWRITEENABLE, 0), "SetRenderState(ZWRITEENABLE)");
    // Multiplies the texture's alpha by the vertex's, so transparent parts of an image stay
    // transparent in shadows and faded sprites.
    CheckHr(d.SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE),
            "SetTextureStageState(ALPHAOP)");
    CheckHr(d.SetRenderState(D3DRS_POINTSPRITEENABLE, 1), "SetRenderState(POINTSPRITEENABLE)");
    CheckHr(d.SetRenderState(D3DRS_POINTSCALEENABLE, 0), "SetRenderState(POINTSCALEENABLE)");
    CheckHr(d.SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_POINT),
            "SetTextureStageState(MAGFILTER)");
    CheckHr(d.SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_POINT),
            "SetTextureStageState(MINFILTER)");
}

// False means only that this frame must be skipped. Any result other than OK or lost leads to a
// reset, and an error there is raised to the caller.
bool CheckDevice() {
    Direct3DDevice8& d = Dev();
    HRESULT level = d.TestCooperativeLevel();
    if (level == D3D_OK)
        return true;
    if (level == D3DERR_DEVICELOST)
        return false; // another program holds the screen: skip frames until we can reset
    CheckHr(d.Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), "Clear");
    // The textures are in the managed pool, which outlives a reset, so the list is not loaded
    // again.
    CheckHr(d.Reset(PresentParams), "Reset");
    SetRenderStates();
    return true;
}

// Each object is tested first, so this also works after a start that got only part of the way, as
// when InitD3D finds no device and the list is still empty.
void ReleaseD3D() {
    if (Device)
        Device.reset();
    if (D3D)
        D3D.reset();
    for (int32_t i = 1; i <= TextureCount; ++i)
        Textures(i).Texture.reset();
    if (DX)
        DX.reset();
}

// ---------------------------------------------------------------------------
// The texture list

void LoadGraphics() {
    // While the loop runs this is the number being tried, one more than the images found. With
    // 1.png to 7.png it ends at 8 and is then lowered to 7; with none it ends at 0 and GraphicIds
    // stays without elements, which Graphic checks for.
    GraphicCount = 1;
    for (;;) {
        std::string path = GraphicPath(GraphicCount);
        if (!FileExists(path))
            break; // the numbering ends at the first gap
        GraphicIds.ReDimPreserve(GraphicCount);
        GraphicIds(GraphicCount) = AddTexture(path);
        GraphicCount = Add32(GraphicCount, 1);
    }
    GraphicCount = Sub32(GraphicCount, 1);
}

int32_t AddTexture(const std::string& Path) {
    TextureCount = Add32(TextureCount, 1);
    Textures.ReDimPreserve(TextureCount);
    // Taken after the array has grown, as growing may move the entries and leave an earlier
    // reference dangling.
    TextureEntry& entry = Textures(TextureCount);
    entry.Path = Path;
    entry.Loaded = VbFalse;
    return TextureCount;
}

void LoadTexture(int32_t Index) {
    TextureEntry& entry = Textures(Index);
    if (!D3DX)
        RaiseError(ErrObjectNotSet, "Object variable not set (no D3DX object)", entry.Path);
    // Width 0 means the size is not known yet: the file decides it, and it is stored for
    // DrawSprite to read. With a width already set, the image is loaded at the entry's own size
    // instead.
    if (entry.Width == 0) {
        D3DXIMAGE_INFO info{};
        TextureRef texture;
        CheckHr(D3DX->CreateTextureFromFileEx(Device.get(), entry.Path, D3DX_DEFAULT, D3DX_DEFAULT,
                                              D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                              D3DX_FILTER_POINT, D3DX_FILTER_NONE, SpriteColourKey,
                                              &info, nullptr, texture),
                "Loading an image", entry.Path);
        // Assigned only once the load has passed its check, so a failed load leaves the entry
        // unloaded and the next SelectTexture tries again.
        entry.Texture = texture;
        entry.Height = ToInt32(info.Height);
        entry.Width = ToInt32(info.Width);
    } else if (entry.Width > 0) {
        TextureRef texture;
        CheckHr(D3DX->CreateTextureFromFileEx(Device.get(), entry.Path, entry.Width, entry.Height,
                                              D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                              D3DX_FILTER_POINT, D3DX_FILTER_NONE, SpriteColourKey,
                                              nullptr, nullptr, texture),
                "Loading an image", entry.Path);
        entry.Texture = texture;
    }
    entry.LastUsed = GetTickCount();
    entry.Loaded = VbTrue;
}

void SelectTexture(int32_t Index) {
    if (Index == CurrentTexture)
        return; // compared before clamping, so an out-of-range index binds every time
    // Out-of-range indexes are clamped, not refused: with a last index of 9, 12 binds 9 and -3
    // binds 0.
    if (Index > Textures.UBound())
        Index = Textures.UBound();
    if (Index < 0)
        Index = 0;
    if (Index != 0 && !Textures(Index).Loaded)
        LoadTexture(Index);
    CheckHr(Dev().SetTexture(0, Textures(Index).Texture), "SetTexture");
    // Recorded only after the bind has succeeded; otherwise a failed one would be skipped next
    // time as already done.
    CurrentTexture = Index;
}

// ---------------------------------------------------------------------------
// Sprites

void DrawSprite(int32_t TextureId, int32_t X, int32_t Y, int32_t SrcX, int32_t SrcY, int32_t Width,
                int32_t Height, int32_t SrcWidth, int32_t SrcHeight, int32_t& TexWidth,
                int32_t& TexHeight, uint32_t Colour0, uint32_t Colour1, uint32_t Colour2,
                uint32_t Colour3, uint8_t Shadow, float Angle, int32_t Alpha, int32_t Red,
                int32_t Green, int32_t Blue) {
    // Each step below stands alone: a failing one leaves its target as it was
    // and drawing goes on with the next.
    // Every vertex starts at zero with Rhw 1, set field by field: zeroing the
    // array in one go becomes a string store that costs more than the sprite.
    std::array<TLVertex, 4> P;
    for (TLVertex& v : P)
        v = {0.0f, 0.0f, 0.0f, 1.0f, 0, 0.0f, 0.0f};
    int32_t E = 0;
    float R = 0, CX = 0, CY = 0, S = 0, C = 0, NX = 0, NY = 0;
    uint32_t ShadowColour = 0;

    ShadowColour = ShadowAlpha55;
    // Must come first: loading the texture is what fills in the Width and Height that the -1 cases
    // below read.
    Step([&] { SelectTexture(TextureId); });

    // -1 asks for the image's size. Only the width is tested, and both values are replaced, in the
    // caller's variables too, as these are references.
    if (TexWidth == -1) {
        Step([&] { TexWidth = Textures(TextureId).Width; });
        Step([&] { TexHeight = Textures(TextureId).Height; });
    }
    // Here -1 draws at the image's full size; a Height passed along with it is ignored. SrcWidth
    // below works the same way.
    if (Width == -1) {
        Step([&] { Width = Textures(TextureId).Width; });
        Step([&] { Height = Textures(TextureId).Height; });
    }
    if (SrcWidth == -1) {
        Step([&] { SrcWidth = Textures(TextureId).Width; });
        Step([&] { SrcHeight = Textures(TextureId).Height; });
    }

    if (Shadow != 0) {
        for (TLVertex& v : P)
            v.Colour = ShadowColour;
        // The corners are 0 top left, 1 top right, 2 bottom left, 3 bottom right. A shadow keeps
        // its bottom edge in place and moves its top edge right and up by a fifth of the size: 64
        // x 64 at (100, 100) has its top from (112.8, 87.2) to x 176.8 and its bottom from (100,
        // 164) to (164, 164).
        Step([&] { P[0].X = ToFiniteSingle(X + Width * 0.2); });
        Step([&] { P[0].Y = ToFiniteSingle(Y - Height * 0.2); });
        Step([&] { P[0].U = DivSingle(SrcX, TexWidth); });
        Step([&] { P[0].V = DivSingle(SrcY, TexHeight); });
        Step([&] { P[1].X = ToFiniteSingle(static_cast<double>(P[0].X) + Width); });
        // The shadow's right edge follows the destination width, without the extra texel.
        Step([&] { P[1].U = DivSingle(Add32(SrcX, Width), TexWidth); });
        Step([&] { P[2].X = static_cast<float>(X); });
        Step([&] { P[3].X = static_cast<float>(Add32(X, Width)); });
    } else {
        // At alpha 255 the four corner colours apply and Red, Green and Blue are ignored; at any
        // other alpha it is the other way round.
        if (Alpha == 255) {
            P[0].Colour = Colour0;
            P[1].Colour = Colour1;
            P[2].Colour = Colour2;
            P[3].Colour = Colour3;
        } else {
            for (TLVertex& v : P)
                Step([&] {
                    // If a conversion raises an error, the colour stays 0 and that corner is fully
                    // transparent.
                    v.Colour =
                        D3DColorARGB(ToInt16(Alpha), ToInt16(Red), ToInt16(Green), ToInt16(Blue));
                });
        }
        // The right and bottom edges reach one texel beyond the source rectangle.
        E = 1;
        Step([&] { P[0].X = static_cast<float>(X); });
        Step([&] { P[0].Y = static_cast<float>(Y); });
        Step([&] { P[0].U = DivSingle(SrcX, TexWidth); });
        Step([&] { P[0].V = DivSingle(SrcY, TexHeight); });
        Step([&] { P[1].X = static_cast<float>(Add32(X, Width)); });
        // For source x 128 and width 64 the right edge is (128 + 64 + 1) / TexWidth.
        Step([&] { P[1].U = DivSingle(Add32(Add32(SrcX, SrcWidth), E), TexWidth); });
        P[2].X = P[0].X;
        P[3].X = P[1].X;
    }

    Step([&] { P[2].Y = static_cast<float>(Add32(Y, Height)); });
    Step([&] { P[2].V = DivSingle(Add32(Add32(SrcY, SrcHeight), E), TexHeight); });
    // The remaining corners copy finished values, so these lines must follow the steps above and
    // come before the turn.
    P[1].Y = P[0].Y;
    P[1].V = P[0].V;
    P[2].U = P[0].U;
    P[3].Y = P[2].Y;
    P[3].U = P[1].U;
    P[3].V = P[2].V;

    // No turn for 0 (and -0, and NaN, which compares equal to 0 here) and for
    // exactly the 32-bit 360.0; every other angle, 720 and -360 too, is turned.
    bool noTurn =
        Angle == 0.0f || std::isnan(Angle) || std::bit_cast<uint32_t>(Angle) == 0x43B40000u;
    if (!noTurn) {
        constexpr float DegToRad = 0.017453292f; // the 32-bit float 0.01745329238474369
        Step([&] {
            R = ToFiniteSingle(static_cast<double>(Angle) * static_cast<double>(DegToRad));
        });
        // The turn is about the middle of the destination rectangle, for a shadow as well,
        // although its quad is slanted.
        Step([&] { CX = ToFiniteSingle(X + Width * 0.5); });
        Step([&] { CY = ToFiniteSingle(Y + Height * 0.5); });
        Step([&] { S = ToFiniteSingle(std::sin(static_cast<double>(R))); });
        Step([&] { C = ToFiniteSingle(std::cos(static_cast<double>(R))); });
        for (TLVertex& v : P) {
            double dx = static_cast<double>(v.X) - CX;
            double dy = static_cast<double>(v.Y) - CY;
            // Since y grows downwards, positive angles turn clockwise. For 64 x 64 at (100, 100)
            // and 90 degrees the centre is (132, 132), and the top left corner, with dx and dy
            // -32, moves to (164, 100).
            Step([&] { NX = ToFiniteSingle(CX + dx * C - dy * S); });
            Step([&] { NY = ToFiniteSingle(CY + dy * C + dx * S); });
            // Both results are worked out from the old position before either is stored. If a step
            // fails, NX or NY still holds the previous corner's value, or 0 for the first.
            v.X = NX;
            v.Y = NY;
        }
    }

    Step([&] {
        // Two triangles share the strip's middle edge: corners 0, 1, 2 and 1, 2, 3. The call takes
        // its data before it returns, so a local array will do.
        CheckHr(Dev().DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, P.data(), sizeof(TLVertex)),
                "DrawPrimitiveUP");
    });
    Step([&] { Textures(TextureId).LastUsed = GetTickCount(); });
}

// ---------------------------------------------------------------------------
// The frame

namespace {

// Draws one item of the frame: whole-image colours, no shadow, no turn, and
// texture sizes measured afresh for every call.
void DrawFrameSprite(int32_t TextureId, int32_t X, int32_t Y, int32_t SrcX, int32_t SrcY,
                     int32_t Width, int32_t Height, int32_t SrcWidth, int32_t SrcHeight) {
    // New variables for each call, as DrawSprite writes the measured size into them; shared ones
    // would carry one image's size over to the next.
    int32_t TexWidth = -1;
    int32_t TexHeight = -1;
    // As an unsigned colour -1 is 0xFFFFFFFF, opaque white, which leaves the image's own colours
    // unchanged when multiplied.
    int32_t Colour0 = -1, Colour1 = -1, Colour2 = -1, Colour3 = -1;
    uint8_t Shadow = 0;
    DrawSprite(TextureId, X, Y, SrcX, SrcY, Width, Height, SrcWidth, SrcHeight, TexWidth, TexHeight,
               static_cast<uint32_t>(Colour0), static_cast<uint32_t>(Colour1),
               static_cast<uint32_t>(Colour2), static_cast<uint32_t>(Colour3), Shadow, 0.0f, 255,
               255, 255, 255);
}

} // namespace

void RenderFrame() {
    // A lost device skips the whole frame before BeginScene, so no scene is left open.
    if (!CheckDevice())
        return;
    Direct3DDevice8& d = Dev();
    CheckHr(d.Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), "Clear");
    CheckHr(d.BeginScene(), "BeginScene");

    for (int32_t i = 1; i <= 200; ++i) {
        const Star& s = Stars(i);
        // The whole of image 3 is stretched to a square of Size pixels. Graphic runs before
        // DrawSprite is entered, so its error for a missing image is not swallowed by the steps
        // there.
        if (s.Active)
            DrawFrameSprite(Graphic(3), s.X, s.Y, 0, 0, s.Size, s.Size, -1, -1);
    }

    if (TitleScreen) {
        // Centring counts on an image 256 wide: x is 320 - 128 = 192 and y is 240 - 30 = 210. It
        // is drawn at its real size, so a title of another width would sit off centre.
        DrawFrameSprite(Graphic(7), RoundToInt32(ScreenWidth / 2.0 - 256 / 2.0),
                        RoundToInt32(ScreenHeight / 2.0 - 30), 0, 0, -1, -1, -1, -1);
        if (FinalScore > 0) {
            std::string text = "Final Score: " + std::to_string(FinalScore);
            int16_t w = TextWidth(Font, text);
            // A text 100 wide starts at 320 - 50 = 270.
            RenderText(Font, text, RoundToInt32(ScreenWidth / 2.0 - w / 2.0),
                       RoundToInt32(ScreenHeight / 2.0 + 30), White);
        }
    } else {
        // The frames lie side by side, 64 pixels each: frame 2 starts at source x 128.
        DrawFrameSprite(Graphic(1), Player.X, Player.Y, Mul32(PlayerFrame, 64), 0, 64, 64, 64, 64);
        for (int32_t i = 1; i <= 5; ++i) {
            const Enemy& e = Enemies(i);
            if (e.Alive)
                DrawFrameSprite(Graphic(5), e.X, e.Y, 0, 0, 64, 64, 64, 64);
        }
        for (int32_t i = 1; i <= 1000; ++i) {
            const Bullet& b = Bullets(i);
            if (!b.Active)
                continue;
            // The owner picks the image, 2 or 6; an active bullet with any other owner is not
            // drawn.
            if (b.Owner == 1)
                DrawFrameSprite(Graphic(2), b.X, b.Y, 0, 0, -1, -1, -1, -1);
            else if (b.Owner == 2)
                DrawFrameSprite(Graphic(6), b.X, b.Y, 0, 0, -1, -1, -1, -1);
        }
        RenderText(Font, "Score: " + std::to_string(Score), 2, Sub32(ScreenHeight, 15), White);
    }

    // Drawn last and on both screens, so it lies over everything else.
    RenderText(Font, "FPS: " + std::to_string(FramesPerSecond), 2, 2, White);
    CheckHr(d.EndScene(), "EndScene");
    CheckHr(d.Present(nullptr, nullptr, 0, nullptr), "Present");
}
