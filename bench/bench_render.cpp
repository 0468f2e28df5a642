// Frame cost on the software device, beside the floor (clearing and copying
// out one 640 x 480 frame) and the same draws on SDL2's software renderer, and
// the cost of the tick that every draw reads.
#include "modD3D8.h"
#include "modMain.h"
#include "modText.h"
#include "modUDT.h"
#include "pfD3D8Testing.h"
#include "pfSystem.h"
#include "pfSystemTesting.h"

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

namespace {

// Devices without a window: the frame is drawn and not shown.
struct HeadlessDevices : D3DCreationObserver {
    // None of the creation steps is made to fail; the only change from the default demand is that
    // a device may be created with no window.
    bool FailsCreation(uint32_t) override { return false; }
    bool FailsDisplayMode() override { return false; }
    bool AllowsNoWindow() override { return true; }
} Headless;

constexpr int W = 640, H = 480;

// Images for the scene when the game's art is not there: plain shapes of the real sizes.
std::string FallbackArt() {
    // The directory has a fixed name under the system's temporary path, so a later run overwrites
    // the same files instead of adding new ones.
    std::string root = std::filesystem::temp_directory_path() / "vorlane-bench-render";
    std::string g = root + "/data/graphics";
    std::filesystem::create_directories(g);
    auto write = [&](const std::string& name, int w, int h, uint32_t argb) {
        // Each pixel is a 32-bit 0xAARRGGBB value, which a little-endian host stores as blue,
        // green, red, alpha. That is the byte order PNG_FORMAT_BGRA names below.
        std::vector<uint32_t> px(static_cast<size_t>(w * h), argb);
        // Every seventh pixel becomes a hole, counted across row ends: in the 4 x 4 image these
        // are pixels 0, 7 and 14.
        for (int i = 0; i < w * h; i += 7)
            px[static_cast<size_t>(i)] = 0x00FF00FF; // keyed-out holes
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(w);
        image.height = static_cast<png_uint_32>(h);
        image.format = PNG_FORMAT_BGRA;
        png_image_write_to_file(&image, (g + "/" + name).c_str(), 0, px.data(), 0, nullptr);
    };
    write("1.png", 128, 64, 0xFF80A0FF);
    write("2.png", 4, 12, 0xFFFFFF00);
    write("3.png", 4, 4, 0xFFFFFFFF);
    write("4.png", 16, 16, 0xFF808080);
    write("5.png", 64, 64, 0xFFFF4040);
    write("6.png", 6, 12, 0xFFFF8000);
    write("7.png", 256, 60, 0xFF4060FF);
    write("font.png", 256, 256, 0xFFFFFFFF);
    // The buffer starts as zeros and is filled by offset: the four header integers take bytes 0 to
    // 15, one byte follows at 16, and the 256 bytes from 17 to 272 are set to 9. The rest stays
    // zero.
    std::vector<uint8_t> dat(28945, 0);
    const int32_t header[4] = {256, 256, 16, 16};
    std::memcpy(dat.data(), header, sizeof header); // little-endian host
    dat[16] = 32;
    std::memset(dat.data() + 17, 9, 256);
    std::FILE* f = std::fopen((g + "/font.dat").c_str(), "wb");
    if (f) {
        std::fwrite(dat.data(), 1, dat.size(), f);
        std::fclose(f);
    }
    return root;
}

// The graphics start-up on a windowless device, and a busy world.
void SetUpScene() {
    // The benchmark library may call one benchmark function several times while it settles the
    // iteration count, and several benchmarks share this scene, so the devices and art are set up
    // by the first call only.
    static bool done = false;
    if (done)
        return;
    done = true;
    std::string root = VORLANE_SOURCE_DIR;
    // Both files must be present. With one of them missing, the whole set is generated, so real
    // and generated art are not mixed.
    bool real = RegularFileExists(root + "/data/graphics/7.png") &&
                RegularFileExists(root + "/data/graphics/font.dat");
    if (!real)
        root = FallbackArt();
    std::fprintf(stderr, "scene art: %s\n", real ? "the game's own" : "generated stand-ins");
    // The path comes before the loads below, so that they look for their files under the chosen
    // root. The observer must likewise be in place before CreateDevice, which is given no window
    // here.
    SetTestAppPath(root);
    SetD3DCreationObserver(&Headless);
    DX = std::make_shared<DirectX8>();
    DX->Direct3DCreate(D3D);
    D3DX = std::make_shared<D3DX8>();
    PresentParams = {};
    PresentParams.BackBufferWidth = W;
    PresentParams.BackBufferHeight = H;
    PresentParams.BackBufferFormat = D3DFMT_X8R8G8B8;
    PresentParams.BackBufferCount = 1;
    PresentParams.SwapEffect = D3DSWAPEFFECT_COPY;
    PresentParams.Windowed = VbTrue;
    D3D->CreateDevice(0, D3DDEVTYPE_HAL, 0, 0x20, PresentParams, Device);
    ScreenWidth = W;
    ScreenHeight = H;
    LoadGraphics();
    SetRenderStates();
    LoadFontTexture();
    LoadFontData();
    InitColours();

    // Fixed multipliers scatter the stars the same way in every run. Star 20 lands at (740 % 640,
    // 1060 % 480) = (100, 100) with size 1 + 20 % 3 = 3 and speed 9, keeping the rule of
    // UpdateStars that speed is three times size.
    for (int i = 1; i <= 200; ++i) {
        uint8_t size = static_cast<uint8_t>(1 + i % 3);
        Stars(i) = {(i * 37) % W, (i * 53) % H, 3 * size, VbTrue, size};
    }
    Player = {288, 380};
    PlayerFrame = 1;
    // All five enemy slots are alive, at X 40, 150, 260, 370 and 480. The step of 110 exceeds
    // their 64-pixel width, so they don't overlap.
    for (int i = 1; i <= 5; ++i)
        Enemies(i) = {40 + 110 * (i - 1), 40 + 30 * i, 0, VbTrue, 1, 1};
    // The first 200 of the 1000 bullet slots are in flight. Odd slots get owner 2 and even slots
    // owner 1, so both kinds are drawn.
    for (int i = 1; i <= 200; ++i)
        Bullets(i) = {(i * 29) % W, (i * 17) % H, static_cast<uint8_t>(1 + i % 2), VbTrue, 5};
    Score = 123;
    FinalScore = 123;
    FramesPerSecond = 60;
}

void BM_BusyPlayFrame(benchmark::State& state) {
    SetUpScene();
    // The benchmarks share this global, so it is set here and not assumed. Like the set-up, it
    // lies outside the timed loop.
    TitleScreen = VbFalse;
    for (auto _ : state)
        RenderFrame();
    // One item is one frame, so the reported items per second are frames per second.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BusyPlayFrame)->Unit(benchmark::kMicrosecond);

void BM_TitleFrameWithFinalScore(benchmark::State& state) {
    SetUpScene();
    TitleScreen = VbTrue;
    for (auto _ : state)
        RenderFrame();
    TitleScreen = VbFalse;
}
BENCHMARK(BM_TitleFrameWithFinalScore)->Unit(benchmark::kMicrosecond);

// The tick, which the frame reads once for every sprite it draws.
void BM_GetTickCount(benchmark::State& state) {
    // The result is handed to DoNotOptimize so that the compiler can't drop it as unused.
    for (auto _ : state)
        benchmark::DoNotOptimize(GetTickCount());
}
BENCHMARK(BM_GetTickCount);

// The least any frame costs: clear 640 x 480 32-bit pixels and copy them out once.
void BM_FloorClearAndCopy(benchmark::State& state) {
    // Each buffer holds 307200 pixels, or 1228800 bytes. Both are allocated before timing starts.
    std::vector<uint32_t> back(W * H), shown(W * H);
    for (auto _ : state) {
        std::memset(back.data(), 0, back.size() * 4);
        benchmark::ClobberMemory();
        std::memcpy(shown.data(), back.data(), back.size() * 4);
        // The copy's target is exposed and memory then clobbered, so the copy counts as observed
        // and can't be optimised away.
        benchmark::DoNotOptimize(shown.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FloorClearAndCopy)->Unit(benchmark::kMicrosecond);

// The busy play frame's draws, captured from the device once.
struct CapturedDraw {
    // Not owned, and null for a draw without a texture. The texture must outlive the capture,
    // while the vertices are held by value.
    const Direct3DTexture8* Texture;
    std::array<TLVertex, 4> Vertices;
};

struct DrawCapture : D3DCallObserver {
    std::vector<CapturedDraw> Draws;
    // The observer's failure hook doubles as a recorder: it notes the draw and returns false, so
    // the call goes ahead as usual.
    bool Fails(const D3DCall& c) override {
        if (c.Op == D3DOp::DrawPrimitiveUP)
            Draws.push_back({c.Texture, c.Vertices});
        return false;
    }
};

std::vector<CapturedDraw> CapturePlayFrame() {
    SetUpScene();
    TitleScreen = VbFalse;
    DrawCapture capture;
    SetDeviceObserver(*Device, &capture);
    RenderFrame();
    // The capture is a local object, so the device must let go of it before this function returns.
    SetDeviceObserver(*Device, nullptr);
    return capture.Draws;
}

void BM_SdlSoftwareRendererPeer(benchmark::State& state) {
    std::vector<CapturedDraw> draws = CapturePlayFrame();
    SDL_Surface* target = SDL_CreateRGBSurfaceWithFormat(0, W, H, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Renderer* r = SDL_CreateSoftwareRenderer(target);
    if (!target || !r) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    // The same decoded images as SDL textures.
    std::map<const Direct3DTexture8*, SDL_Texture*> textures;
    for (const CapturedDraw& d : draws) {
        // Many draws share a texture, so one SDL copy is made for each distinct pointer.
        if (!d.Texture || textures.count(d.Texture))
            continue;
        SDL_Texture* t = SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC,
                                           d.Texture->Width(), d.Texture->Height());
        // The last argument is the row length in bytes: a 128-pixel row takes 512.
        SDL_UpdateTexture(t, nullptr, d.Texture->Pixels(), d.Texture->Width() * 4);
        // With blending on, keyed-out texels of zero alpha leave the target as it was.
        SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
        textures[d.Texture] = t;
    }
    std::vector<SDL_Vertex> verts;
    // Four vertices go in per draw, so draw i starts at verts[i * 4]. The packed colour is split
    // by shifts: 0xFF80A0FF gives red 0x80, green 0xA0, blue 0xFF and alpha 0xFF.
    for (const CapturedDraw& d : draws)
        for (const TLVertex& v : d.Vertices)
            verts.push_back({{v.X, v.Y},
                             {static_cast<Uint8>(v.Colour >> 16), static_cast<Uint8>(v.Colour >> 8),
                              static_cast<Uint8>(v.Colour), static_cast<Uint8>(v.Colour >> 24)},
                             {v.U, v.V}});
    // A four-vertex strip written out as two triangles, 0-1-2 and 2-1-3, which share the edge
    // between vertices 1 and 2.
    const int strip[6] = {0, 1, 2, 2, 1, 3};
    std::vector<uint32_t> shown(W * H);
    for (auto _ : state) {
        SDL_SetRenderDrawColor(r, 0, 0, 0, 0);
        SDL_RenderClear(r);
        for (size_t i = 0; i < draws.size(); ++i) {
            SDL_Texture* t = draws[i].Texture ? textures[draws[i].Texture] : nullptr;
            SDL_RenderGeometry(r, t, &verts[i * 4], 4, strip, 6);
        }
        // SDL may queue draws, so they are forced out before the surface's pixels are read.
        SDL_RenderFlush(r);
        std::memcpy(shown.data(), target->pixels, shown.size() * 4); // shown once, as Present
        benchmark::DoNotOptimize(shown.data());
    }
    for (auto& [k, t] : textures)
        SDL_DestroyTexture(t);
    // The renderer draws into the surface, so it goes first.
    SDL_DestroyRenderer(r);
    SDL_FreeSurface(target);
    state.counters["draws"] = static_cast<double>(draws.size());
}
BENCHMARK(BM_SdlSoftwareRendererPeer)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
