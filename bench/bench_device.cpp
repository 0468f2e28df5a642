// The device's own costs: clearing, a busy frame of sprite quads drawn
// straight through DrawPrimitiveUP (no game code in between), loading an
// image that fails, as a sprite whose file is broken is tried at every draw,
// and decoding files padded with compressed data.
#include "pfD3D8.h"
#include "pfD3D8Testing.h"
#include "pfD3DX8.h"
#include "pfPng.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Devices without a window: the frame is drawn and not shown.
struct HeadlessDevices : D3DCreationObserver {
    bool FailsCreation(uint32_t) override { return false; }
    bool FailsDisplayMode() override { return false; }
    bool AllowsNoWindow() override { return true; }
} Headless;

std::array<TLVertex, 4> Sprite(float x, float y, float w, float h, float texW, float texH,
                               uint32_t colour = 0xFFFFFFFF) {
    float u1 = (w + 1) / texW, v1 = (h + 1) / texH;
    return {TLVertex{x, y, 0, 1, colour, 0, 0}, TLVertex{x + w, y, 0, 1, colour, u1, 0},
            TLVertex{x, y + h, 0, 1, colour, 0, v1}, TLVertex{x + w, y + h, 0, 1, colour, u1, v1}};
}

TextureRef Keyed(int w, int h) {
    auto t = std::make_shared<Direct3DTexture8>(w, h, D3DPOOL_MANAGED);
    for (int i = 0; i < w * h; ++i)
        t->Pixels()[i] = (i % 5 == 0) ? 0 : (i % 11 == 0 ? 0x80FFFFFF : 0xFF8090A0);
    return t;
}

struct Scene {
    DeviceRef device;
    TextureRef star = Keyed(4, 4), ship = Keyed(128, 64), enemy = Keyed(64, 64),
               bullet = Keyed(16, 16), font = Keyed(256, 256);
    std::vector<std::pair<const TextureRef*, std::array<TLVertex, 4>>> draws;

    Scene() {
        SetD3DCreationObserver(&Headless);
        Direct3D8 d3d;
        D3DPRESENT_PARAMETERS p{};
        p.BackBufferWidth = 640;
        p.BackBufferHeight = 480;
        p.BackBufferFormat = D3DFMT_X8R8G8B8;
        p.BackBufferCount = 1;
        p.SwapEffect = D3DSWAPEFFECT_COPY;
        p.Windowed = -1;
        d3d.CreateDevice(0, D3DDEVTYPE_HAL, 0, 0x20, p, device);
        device->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        for (int i = 0; i < 200; ++i) {
            float s = static_cast<float>(1 + i % 3);
            draws.push_back({&star, Sprite(static_cast<float>((i * 37) % 640),
                                           static_cast<float>((i * 53) % 480), s, s, 4, 4)});
        }
        draws.push_back({&ship, Sprite(288, 380, 64, 64, 128, 64)});
        for (int i = 0; i < 5; ++i)
            draws.push_back(
                {&enemy, Sprite(40.0f + 110.0f * static_cast<float>(i),
                                70.0f + 30.0f * static_cast<float>(i), 64, 64, 64, 64)});
        for (int i = 0; i < 200; ++i)
            draws.push_back({&bullet, Sprite(static_cast<float>((i * 29) % 640),
                                             static_cast<float>((i * 17) % 480), 16, 16, 16, 16)});
        for (int i = 0; i < 40; ++i)
            draws.push_back(
                {&font, Sprite(10.0f + 12.0f * static_cast<float>(i), 10, 16, 16, 256, 256)});
    }
};

// A whole clear: black and a grey in turn, so no clear can keep what the one
// before filled (a clear to the same colour fills only what was drawn since).
void BM_DeviceClear(benchmark::State& state) {
    static Scene scene;
    uint32_t colour = 0;
    for (auto _ : state) {
        colour ^= 0x00404040u;
        scene.device->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0);
        benchmark::DoNotOptimize(scene.device->BackBuffer());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DeviceClear)->Unit(benchmark::kMicrosecond);

void BM_DeviceBusyFrame(benchmark::State& state) {
    static Scene scene;
    for (auto _ : state) {
        Direct3DDevice8& d = *scene.device;
        d.Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        d.BeginScene();
        const TextureRef* bound = nullptr;
        for (auto& [tex, quad] : scene.draws) {
            if (tex != bound)
                d.SetTexture(0, *tex);
            bound = tex;
            d.DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad.data(), sizeof(TLVertex));
        }
        d.EndScene();
        d.Present(nullptr, nullptr, 0, nullptr);
        benchmark::DoNotOptimize(d.BackBuffer());
        benchmark::ClobberMemory();
    }
    state.counters["draws"] = static_cast<double>(scene.draws.size());
}
BENCHMARK(BM_DeviceBusyFrame)->Unit(benchmark::kMicrosecond);

// One screen-sized sprite: the cost per pixel without the per-draw overhead.
void BM_DeviceFullScreenSprite(benchmark::State& state) {
    static Scene scene;
    auto quad = Sprite(0, 0, 640, 480, 640, 480);
    for (auto _ : state) {
        Direct3DDevice8& d = *scene.device;
        d.BeginScene();
        d.SetTexture(0, scene.font);
        d.DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad.data(), sizeof(TLVertex));
        d.EndScene();
        benchmark::DoNotOptimize(d.BackBuffer());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 640 * 480);
}
BENCHMARK(BM_DeviceFullScreenSprite)->Unit(benchmark::kMicrosecond);

} // namespace

// Loads of a hostile image: the first refusal, and the retries of the same
// unchanged file that every later draw makes. Arg 0: a 44-byte file whose
// text chunk declares 2 GB; arg 1: a 16384 x 4096 header without image data;
// arg 2: the game's own title image, for scale.
void BM_LoadImage(benchmark::State& state) {
    static const std::string textChunk(
        "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0"
        "\x1f\x15\xc4\x89\x7f\xff\xff\xfftEXtabc",
        44);
    static const std::string hugeHeader(
        "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x40\0\0\0\x10\0\x08\x06\0\0\0"
        "\x2f\x4e\x9b\x5f\0\0\0\0IEND\xae\x42\x60\x82",
        45);
    namespace fs = std::filesystem;
    fs::path path = fs::temp_directory_path() / "vorlane_bench_load.png";
    if (state.range(0) == 2)
        path = fs::path(VORLANE_SOURCE_DIR) / "data/graphics/7.png";
    else
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            << (state.range(0) == 0 ? textChunk : hugeHeader);
    Scene scene;
    D3DX8 d3dx;
    for (auto _ : state) {
        TextureRef texture;
        benchmark::DoNotOptimize(d3dx.CreateTextureFromFileEx(
            scene.device.get(), path.string(), D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0,
            D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_FILTER_POINT, D3DX_FILTER_NONE, 0x00FF00FF,
            nullptr, nullptr, texture));
    }
    state.SetLabel(d3dx.LastError().empty() ? "loads" : d3dx.LastError());
    if (state.range(0) != 2)
        fs::remove(path);
}
BENCHMARK(BM_LoadImage)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

namespace {

std::string Be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

std::string Chunk(const std::string& type, const std::string& data) {
    std::string body = type + data;
    uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return Be32(static_cast<uint32_t>(data.size())) + body + Be32(static_cast<uint32_t>(crc));
}

std::string Deflate(const std::string& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size,
             reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
    out.resize(size);
    return out;
}

} // namespace

// Decoding small files that hold far more compressed data than their image
// needs (every decode, with no memory of failures). Arg 0: a 1 x 1 image whose
// stream goes on with 100 MB of zeros (a 97 kB file); arg 1: a 1 x 1 image
// after twenty text chunks of 7.9 MB each compressed (a 155 kB file).
void BM_DecodeSurplusData(benchmark::State& state) {
    const std::string pixel("\0\x80\x80\x80\x80", 5); // filter byte and one RGBA pixel
    std::string file = std::string("\x89PNG\r\n\x1a\n", 8) +
                       Chunk("IHDR", Be32(1) + Be32(1) + std::string("\x08\x06\0\0\0", 5));
    if (state.range(0) == 0) {
        file += Chunk("IDAT", Deflate(pixel + std::string(100 << 20, '\0')));
    } else {
        std::string text =
            Chunk("zTXt", std::string("Comment\0\0", 9) + Deflate(std::string(7900000, 'a')));
        for (int i = 0; i < 20; ++i)
            file += text;
        file += Chunk("IDAT", Deflate(pixel));
    }
    file += Chunk("IEND", "");
    namespace fs = std::filesystem;
    fs::path path = fs::temp_directory_path() / "vorlane_bench_surplus.png";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << file;
    std::string reason;
    for (auto _ : state) {
        uint32_t w = 0, h = 0;
        std::vector<uint32_t> pixels;
        benchmark::DoNotOptimize(DecodePng(path.string(), w, h, pixels, reason));
    }
    state.SetLabel(reason.empty() ? "loads" : reason);
    fs::remove(path);
}
BENCHMARK(BM_DecodeSurplusData)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
