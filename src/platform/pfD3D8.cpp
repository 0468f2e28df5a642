// The device: its calls, their checks and stored states, drawing through the
// rasteriser, and making devices.
#include "pfD3D8.h"

#include "pfBackBuffer.h"
#include "pfD3D8Testing.h"
#include "pfPause.h"
#include "pfPicture.h"
#include "pfPresent.h"
#include "pfRaster.h"
#include "pfWindowInternal.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

constexpr uint32_t TLVertexFormat = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
constexpr uint32_t RenderStateCount = 256;
constexpr uint32_t StageCount = 8;
constexpr uint32_t StageStateCount = 32;
// The most triangles one draw takes: far above any real strip, and low enough
// that the vertex count stays clear of overflow.
constexpr uint32_t MaxPrimitives = 0x100000u;
// Vertices copied to an aligned batch at a time (a strip of 64 triangles).
constexpr size_t BatchVertices = 66;

// Stage-state values not named in the header.
constexpr uint32_t D3DTSS_COLORARG1 = 2;
constexpr uint32_t D3DTSS_COLORARG2 = 3;
constexpr uint32_t D3DTSS_ALPHAARG1 = 5;
constexpr uint32_t D3DTSS_ALPHAARG2 = 6;
constexpr uint32_t D3DTSS_TEXCOORDINDEX = 11;
constexpr uint32_t D3DTSS_ADDRESSU = 13;
constexpr uint32_t D3DTSS_ADDRESSV = 14;
constexpr uint32_t D3DTSS_MIPFILTER = 18;
constexpr uint32_t D3DTSS_MAXANISOTROPY = 21;
constexpr uint32_t D3DTA_CURRENT = 1;
constexpr uint32_t D3DTA_TEXTURE = 2;
constexpr uint32_t D3DTADDRESS_WRAP = 1;
constexpr uint32_t D3DTEXF_NONE = 0;
constexpr uint32_t D3DCULL_CCW = 3;
constexpr uint32_t D3DCMP_ALWAYS = 8;
constexpr uint32_t D3DRS_ZFUNC = 23;
constexpr uint32_t D3DRS_ALPHAFUNC = 25;
constexpr uint32_t D3DRS_DITHERENABLE = 26;
constexpr uint32_t D3DRS_SHADEMODE = 9;
constexpr uint32_t D3DSHADE_GOURAUD = 2;
constexpr uint32_t D3DRS_COLORVERTEX = 141;
constexpr uint32_t D3DRS_POINTSIZE = 154;
constexpr uint32_t D3DRS_POINTSIZE_MIN = 155;

uint32_t FloatBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Checks what the device needs of the presentation parameters and fills in
// the defaults (0 sizes from the window, unknown format as X8R8G8B8).
HRESULT CheckPresentParams(D3DPRESENT_PARAMETERS& params, SDL_Window* window) {
    if (params.Windowed == 0 || params.MultiSampleType != 0 || params.BackBufferCount > 1)
        return D3DERR_INVALIDCALL;
    if (params.BackBufferFormat != D3DFMT_UNKNOWN && params.BackBufferFormat != D3DFMT_X8R8G8B8)
        return D3DERR_INVALIDCALL;
    int w = BufferWidth, h = BufferHeight;
    if (window)
        SDL_GetWindowSize(window, &w, &h);
    uint32_t width =
        params.BackBufferWidth != 0 ? params.BackBufferWidth : static_cast<uint32_t>(w);
    uint32_t height =
        params.BackBufferHeight != 0 ? params.BackBufferHeight : static_cast<uint32_t>(h);
    if (width != static_cast<uint32_t>(BufferWidth) ||
        height != static_cast<uint32_t>(BufferHeight))
        return D3DERR_INVALIDCALL;
    params.BackBufferWidth = width;
    params.BackBufferHeight = height;
    params.BackBufferFormat = D3DFMT_X8R8G8B8;
    if (params.BackBufferCount == 0)
        params.BackBufferCount = 1;
    return D3D_OK;
}

D3DCreationObserver* CreationObserver = nullptr;

// Why a device cannot be made, with SDL's reason, on standard error: said
// once, as every further attempt fails the same way.
void SayOnce(bool& told, const char* what) {
    if (!told)
        std::fprintf(stderr, "vorlane: %s: %s\n", what, SDL_GetError());
    told = true;
}

} // namespace

void SetD3DCreationObserver(D3DCreationObserver* observer) {
    CreationObserver = observer;
}

uint32_t D3DColorARGB(int16_t a, int16_t r, int16_t g, int16_t b) {
    // Values outside 0 to 255 keep their low byte, as the packing macro does.
    auto byte = [](int16_t v) { return static_cast<uint32_t>(static_cast<uint16_t>(v) & 0xFFu); };
    return (byte(a) << 24) | (byte(r) << 16) | (byte(g) << 8) | byte(b);
}

Direct3DTexture8::Direct3DTexture8(int32_t width, int32_t height, uint32_t pool)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), pool_(pool),
      pixels_(static_cast<size_t>(width_) * static_cast<size_t>(height_), 0u) {}

Direct3DTexture8::Direct3DTexture8(int32_t width, int32_t height, uint32_t pool,
                                   std::vector<uint32_t> pixels)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), pool_(pool),
      pixels_(std::move(pixels)) {
    pixels_.resize(static_cast<size_t>(width_) * static_cast<size_t>(height_), 0u);
}

struct Direct3DDevice8::Impl {
    HWND window = 0;
    D3DPRESENT_PARAMETERS params{};
    DeviceBackBuffer back;
    std::array<uint32_t, RenderStateCount> renderStates{};
    std::array<std::array<uint32_t, StageStateCount>, StageCount> stageStates{};
    std::array<TextureRef, StageCount> textures;
    uint32_t vertexShader = 0;
    // The rasteriser's states as the draws take them, made again only after
    // a state they come from has changed.
    RasterStates drawStates;
    bool drawStatesSupported = true;
    bool drawStatesStale = true;
    bool inScene = false;
    bool needsReset = false;
    D3DCallObserver* observer = nullptr;

    HRESULT ForcedLevel() const { return observer ? observer->ForcedLevel() : D3D_OK; }

    // The back buffer's pixels, to be drawn into; overwritten: all of them
    // are about to be.
    uint32_t* Target(bool overwritten) { return back.Target(overwritten); }
    // The same as a rasteriser's target, with what was drawn into it.
    RasterTarget DrawTarget(bool overwritten) {
        uint32_t* pixels = back.Target(overwritten); // first: it may forget what was drawn
        return {pixels, BufferWidth, BufferHeight, &back.Drawn()};
    }
    void SetDefaultStates();
    bool Lost() const;
    void MakeDrawStates();
};

void Direct3DDevice8::Impl::MakeDrawStates() {
    const auto& ts = stageStates[0];
    drawStates.Texture = textures[0].get();
    drawStates.ColourOp = ts[D3DTSS_COLOROP];
    drawStates.AlphaOp = ts[D3DTSS_ALPHAOP];
    drawStates.Blend = renderStates[D3DRS_ALPHABLENDENABLE] != 0;
    drawStates.SrcBlend = renderStates[D3DRS_SRCBLEND];
    drawStates.DestBlend = renderStates[D3DRS_DESTBLEND];
    drawStatesSupported = RasterSupports(drawStates);
    drawStatesStale = false;
}

void Direct3DDevice8::Impl::SetDefaultStates() {
    renderStates.fill(0);
    renderStates[D3DRS_ZENABLE] = 0; // no depth buffer
    renderStates[D3DRS_FILLMODE] = D3DFILL_SOLID;
    renderStates[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    renderStates[D3DRS_ZWRITEENABLE] = 1;
    renderStates[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    renderStates[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    renderStates[D3DRS_CULLMODE] = D3DCULL_CCW;
    renderStates[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    renderStates[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    renderStates[D3DRS_DITHERENABLE] = 0;
    renderStates[D3DRS_ALPHABLENDENABLE] = 0;
    renderStates[D3DRS_LIGHTING] = 1;
    renderStates[D3DRS_COLORVERTEX] = 1;
    renderStates[D3DRS_POINTSIZE] = FloatBits(1.0f);
    renderStates[D3DRS_POINTSIZE_MIN] = FloatBits(0.0f);
    renderStates[D3DRS_POINTSPRITEENABLE] = 0;
    renderStates[D3DRS_POINTSCALEENABLE] = 0;
    for (uint32_t stage = 0; stage < StageCount; ++stage) {
        auto& s = stageStates[stage];
        s.fill(0);
        s[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        s[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        s[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        s[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        s[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        s[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        s[D3DTSS_TEXCOORDINDEX] = stage;
        s[D3DTSS_ADDRESSU] = D3DTADDRESS_WRAP;
        s[D3DTSS_ADDRESSV] = D3DTADDRESS_WRAP;
        s[D3DTSS_MAGFILTER] = D3DTEXF_POINT;
        s[D3DTSS_MINFILTER] = D3DTEXF_POINT;
        s[D3DTSS_MIPFILTER] = D3DTEXF_NONE;
        s[D3DTSS_MAXANISOTROPY] = 1;
    }
    for (auto& t : textures)
        t.reset();
    vertexShader = 0;
    drawStatesStale = true;
}

bool Direct3DDevice8::Impl::Lost() const {
    return window != 0 && MainWindowMinimised();
}

namespace {

// The device F12's picture is taken from: the last one made. While paused
// its frame is shown dimmed, in place, but only when the window wants it
// again: the picture is always the dimmed frame, as the player sees it.
const Direct3DDevice8* PictureDevice = nullptr;
bool PictureDimmed = false; // the back buffer holds its frame dimmed already

PictureFrame PictureDeviceFrame() {
    if (!PictureDevice)
        return {nullptr, false};
    return {PictureDevice->BackBuffer(), GamePaused() && !PictureDimmed};
}

} // namespace

Direct3DDevice8::Direct3DDevice8(HWND window, uint32_t behaviorFlags,
                                 const D3DPRESENT_PARAMETERS& params)
    : behaviorFlags_(behaviorFlags), impl_(std::make_unique<Impl>()) {
    impl_->window = params.hDeviceWindow != 0 ? params.hDeviceWindow : window;
    impl_->params = params;
    impl_->SetDefaultStates();
    PictureDevice = this;
    SetPictureFrame(PictureDeviceFrame);
}

Direct3DDevice8::~Direct3DDevice8() {
    if (PictureDevice == this) {
        PictureDevice = nullptr;
        SetPictureFrame(nullptr);
    }
}

namespace {

// Shows one call to the observer, if any; true when it is to fail.
bool Observe(Direct3DDevice8::Impl& impl, D3DOp op, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0,
             const Direct3DTexture8* texture = nullptr, const void* vertices = nullptr,
             uint32_t count = 0) {
    if (!impl.observer)
        return false;
    D3DCall call;
    call.Op = op;
    call.A = a;
    call.B = b;
    call.C = c;
    call.Texture = texture;
    if (vertices && c == sizeof(TLVertex))
        std::memcpy(call.Vertices.data(), vertices,
                    std::min<uint32_t>(4, count + 2) * sizeof(TLVertex));
    return impl.observer->Fails(call);
}

} // namespace

void SetDeviceObserver(Direct3DDevice8& device, D3DCallObserver* observer) {
    device.Implementation().observer = observer;
}

HRESULT Direct3DDevice8::TestCooperativeLevel() {
    if (Observe(*impl_, D3DOp::TestCooperativeLevel))
        return D3DERR_INVALIDCALL;
    if (impl_->ForcedLevel() != D3D_OK)
        return impl_->ForcedLevel();
    if (impl_->Lost()) {
        // Lost for as long as the window stays minimised; a Reset is needed afterwards.
        impl_->needsReset = true;
        return D3DERR_DEVICELOST;
    }
    return impl_->needsReset ? D3DERR_DEVICENOTRESET : D3D_OK;
}

HRESULT Direct3DDevice8::Reset(D3DPRESENT_PARAMETERS& params) {
    if (Observe(*impl_, D3DOp::Reset))
        return D3DERR_INVALIDCALL;
    if (impl_->ForcedLevel() == D3DERR_DEVICELOST || impl_->Lost())
        return D3DERR_DEVICELOST;
    D3DPRESENT_PARAMETERS checked = params;
    if (checked.hDeviceWindow == 0)
        checked.hDeviceWindow = impl_->window;
    if (CheckPresentParams(checked, SdlWindowFromHandle(checked.hDeviceWindow)) != D3D_OK)
        return D3DERR_INVALIDCALL;
    checked.hDeviceWindow = params.hDeviceWindow;
    params = checked;
    if (params.hDeviceWindow != 0)
        impl_->window = params.hDeviceWindow;
    impl_->params = params;
    impl_->SetDefaultStates();
    impl_->inScene = false;
    impl_->needsReset = false;
    if (impl_->observer)
        impl_->observer->DeviceWasReset();
    return D3D_OK;
}

HRESULT Direct3DDevice8::Clear(uint32_t count, const void* rects, uint32_t flags, uint32_t colour,
                               float z, uint32_t stencil) {
    (void)z;
    (void)stencil;
    if (Observe(*impl_, D3DOp::Clear, flags, count, colour))
        return D3DERR_INVALIDCALL;
    if ((count != 0) != (rects != nullptr))
        return D3DERR_INVALIDCALL;
    if ((flags & D3DCLEAR_TARGET) == 0)
        return D3D_OK; // no depth or stencil buffer to clear
    const RasterTarget target = impl_->DrawTarget(count == 0);
    if (count == 0) {
        RasterClear(target, colour);
        return D3D_OK;
    }
    // Each rectangle is four 32-bit integers: left, top, right, bottom.
    const auto* bytes = static_cast<const unsigned char*>(rects);
    for (uint32_t i = 0; i < count; ++i) {
        int32_t r[4];
        std::memcpy(r, bytes + static_cast<size_t>(i) * sizeof r, sizeof r);
        RasterClearRect(target, r[0], r[1], r[2], r[3], colour);
    }
    return D3D_OK;
}

HRESULT Direct3DDevice8::BeginScene() {
    if (Observe(*impl_, D3DOp::BeginScene) || impl_->inScene)
        return D3DERR_INVALIDCALL;
    impl_->inScene = true;
    return D3D_OK;
}

HRESULT Direct3DDevice8::EndScene() {
    if (Observe(*impl_, D3DOp::EndScene) || !impl_->inScene)
        return D3DERR_INVALIDCALL;
    impl_->inScene = false;
    return D3D_OK;
}

HRESULT Direct3DDevice8::Present(const void* sourceRect, const void* destRect, HWND overrideWindow,
                                 const void* dirtyRegion) {
    (void)sourceRect;
    (void)destRect;
    (void)dirtyRegion;
    (void)overrideWindow;
    if (Observe(*impl_, D3DOp::Present))
        return D3DERR_INVALIDCALL;
    // While the device is lost or awaits its Reset there is nothing to show on;
    // the window keeps its last picture.
    PictureDimmed = false;
    if (impl_->needsReset || impl_->ForcedLevel() != D3D_OK || impl_->Lost())
        return D3D_OK;
    const bool dims = GamePaused() && PausedFrameDue();
    HRESULT hr = ShowBackBuffer(impl_->back, impl_->window);
    PictureDimmed = dims && SdlWindowFromHandle(impl_->window) != nullptr;
    return hr;
}

HRESULT Direct3DDevice8::SetVertexShader(uint32_t handle) {
    if (Observe(*impl_, D3DOp::SetVertexShader, handle))
        return D3DERR_INVALIDCALL;
    impl_->vertexShader = handle;
    return D3D_OK;
}

HRESULT Direct3DDevice8::SetRenderState(uint32_t state, uint32_t value) {
    if (Observe(*impl_, D3DOp::SetRenderState, state, value) || state >= RenderStateCount)
        return D3DERR_INVALIDCALL;
    impl_->renderStates[state] = value;
    impl_->drawStatesStale = true;
    return D3D_OK;
}

HRESULT Direct3DDevice8::SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value) {
    if (Observe(*impl_, D3DOp::SetTextureStageState, stage, type, value) || stage >= StageCount ||
        type >= StageStateCount)
        return D3DERR_INVALIDCALL;
    impl_->stageStates[stage][type] = value;
    impl_->drawStatesStale = true;
    return D3D_OK;
}

HRESULT Direct3DDevice8::SetTexture(uint32_t stage, const TextureRef& texture) {
    if (Observe(*impl_, D3DOp::SetTexture, stage, 0, 0, texture.get()) || stage >= StageCount)
        return D3DERR_INVALIDCALL;
    impl_->textures[stage] = texture;
    impl_->drawStatesStale = true;
    return D3D_OK;
}

HRESULT Direct3DDevice8::DrawPrimitiveUP(uint32_t primitiveType, uint32_t primitiveCount,
                                         const void* vertices, uint32_t stride) {
    const Direct3DTexture8* bound = impl_->textures[0].get();
    bool fail = impl_->observer && Observe(*impl_, D3DOp::DrawPrimitiveUP, primitiveType,
                                           primitiveCount, stride, bound, vertices, primitiveCount);
    if (fail || !impl_->inScene || !vertices || primitiveType != D3DPT_TRIANGLESTRIP ||
        stride != sizeof(TLVertex) || impl_->vertexShader != TLVertexFormat)
        return D3DERR_INVALIDCALL;
    if (primitiveCount == 0)
        return D3D_OK;
    if (primitiveCount > MaxPrimitives)
        return D3DERR_INVALIDCALL;
    if (impl_->drawStatesStale)
        impl_->MakeDrawStates();
    if (!impl_->drawStatesSupported)
        return D3DERR_INVALIDCALL; // drawing something else instead would hide the mistake
    const RasterStates& states = impl_->drawStates;
    const RasterTarget target = impl_->DrawTarget(false);
    // Aligned vertices (every caller's TLVertex records) are drawn where they
    // are: a copy costs a small quad more than its drawing's set-up.
    if (reinterpret_cast<uintptr_t>(vertices) % alignof(TLVertex) == 0) {
        RasterDrawStrip(target, states, static_cast<const TLVertex*>(vertices), primitiveCount);
        return D3D_OK;
    }
    // Others need not be aligned: draw from an aligned copy, in small
    // batches so no draw allocates.
    const auto* bytes = static_cast<const unsigned char*>(vertices);
    std::array<TLVertex, BatchVertices> batch;
    uint32_t done = 0;
    while (done < primitiveCount) {
        uint32_t n = std::min<uint32_t>(primitiveCount - done, batch.size() - 2);
        // Vertex by vertex: a fixed-size copy is a few moves, where one of
        // variable length starts a string copy that costs more than a small quad.
        for (uint32_t k = 0; k < n + 2; ++k)
            std::memcpy(&batch[k], bytes + (static_cast<size_t>(done) + k) * sizeof(TLVertex),
                        sizeof(TLVertex));
        RasterDrawStrip(target, states, batch.data(), n);
        done += n;
    }
    return D3D_OK;
}

uint32_t Direct3DDevice8::RenderState(uint32_t state) const {
    return state < RenderStateCount ? impl_->renderStates[state] : 0;
}

uint32_t Direct3DDevice8::TextureStageState(uint32_t stage, uint32_t type) const {
    return stage < StageCount && type < StageStateCount ? impl_->stageStates[stage][type] : 0;
}

const Direct3DTexture8* Direct3DDevice8::BoundTexture(uint32_t stage) const {
    return stage < StageCount ? impl_->textures[stage].get() : nullptr;
}

uint32_t Direct3DDevice8::VertexShader() const {
    return impl_->vertexShader;
}

const uint32_t* Direct3DDevice8::BackBuffer() const {
    return impl_->Target(false);
}
int32_t Direct3DDevice8::BackBufferWidth() const {
    return BufferWidth;
}
int32_t Direct3DDevice8::BackBufferHeight() const {
    return BufferHeight;
}

HRESULT Direct3D8::GetAdapterDisplayMode(uint32_t adapter, D3DDISPLAYMODE& mode) {
    if (adapter != 0)
        return D3DERR_INVALIDCALL;
    if (CreationObserver && CreationObserver->FailsDisplayMode())
        return D3DERR_NOTAVAILABLE;
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0 && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        // With SDL's reason, such as a display of 8-bit colour maps, which SDL 3 refuses.
        TellNoDisplay(SDL_GetError());
        return D3DERR_NOTAVAILABLE;
    }
    SDL_DisplayMode m;
    if (SDL_GetCurrentDisplayMode(0, &m) != 0)
        return D3DERR_NOTAVAILABLE;
    mode.Width = static_cast<uint32_t>(m.w);
    mode.Height = static_cast<uint32_t>(m.h);
    mode.RefreshRate = static_cast<uint32_t>(m.refresh_rate);
    mode.Format = SDL_BITSPERPIXEL(m.format) == 16 ? 23u : D3DFMT_X8R8G8B8; // 23: R5G6B5
    return D3D_OK;
}

HRESULT Direct3D8::CreateDevice(uint32_t adapter, uint32_t deviceType, HWND focusWindow,
                                uint32_t behaviorFlags, D3DPRESENT_PARAMETERS& params,
                                DeviceRef& device) {
    if (adapter != 0 || deviceType != D3DDEVTYPE_HAL)
        return D3DERR_INVALIDCALL;
    // Exactly one way of vertex processing; a pure device only with hardware.
    uint32_t processing =
        behaviorFlags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                         D3DCREATE_MIXED_VERTEXPROCESSING);
    if (processing != D3DCREATE_SOFTWARE_VERTEXPROCESSING &&
        processing != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
        processing != D3DCREATE_MIXED_VERTEXPROCESSING)
        return D3DERR_INVALIDCALL;
    if ((behaviorFlags & D3DCREATE_PUREDEVICE) && processing != D3DCREATE_HARDWARE_VERTEXPROCESSING)
        return D3DERR_INVALIDCALL;
    if (CreationObserver && CreationObserver->FailsCreation(behaviorFlags))
        return D3DERR_NOTAVAILABLE;
    HWND deviceWindow = params.hDeviceWindow != 0 ? params.hDeviceWindow : focusWindow;
    SDL_Window* window = SdlWindowFromHandle(deviceWindow);
    if ((!window || !SdlWindowFromHandle(focusWindow)) &&
        !(CreationObserver && CreationObserver->AllowsNoWindow()))
        return D3DERR_NOTAVAILABLE;
    D3DPRESENT_PARAMETERS checked = params;
    HRESULT hr = CheckPresentParams(checked, window);
    if (hr != D3D_OK)
        return hr;
    if (window && !PreparePresentation(window, BufferWidth, BufferHeight)) {
        static bool told = false;
        SayOnce(told, "cannot show frames in the window");
        return D3DERR_NOTAVAILABLE;
    }
    params = checked;
    device = std::make_shared<Direct3DDevice8>(focusWindow, behaviorFlags, params);
    PrepareBackBuffer(deviceWindow);
    return D3D_OK;
}
