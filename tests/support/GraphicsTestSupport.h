// Shared by the render and text tests: a clean module state, a headless
// device that records its calls, and fixture images and font files.
#pragma once

#include "modD3D8.h"
#include "modMain.h"
#include "modText.h"
#include "modUDT.h"
#include "pfD3D8Testing.h"
#include "pfMessageBoxTesting.h"
#include "pfSystem.h"
#include "pfSystemTesting.h"
#include "pfTickTesting.h"
#include "pfWindow.h"
#include "support/D3DRecorder.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

// Failure messages name the operation.
inline void PrintTo(D3DOp op, std::ostream* os) {
    switch (op) {
    case D3DOp::TestCooperativeLevel:
        *os << "TestCooperativeLevel";
        return;
    case D3DOp::Reset:
        *os << "Reset";
        return;
    case D3DOp::Clear:
        *os << "Clear";
        return;
    case D3DOp::BeginScene:
        *os << "BeginScene";
        return;
    case D3DOp::EndScene:
        *os << "EndScene";
        return;
    case D3DOp::Present:
        *os << "Present";
        return;
    case D3DOp::SetVertexShader:
        *os << "SetVertexShader";
        return;
    case D3DOp::SetRenderState:
        *os << "SetRenderState";
        return;
    case D3DOp::SetTextureStageState:
        *os << "SetTextureStageState";
        return;
    case D3DOp::SetTexture:
        *os << "SetTexture";
        return;
    case D3DOp::DrawPrimitiveUP:
        *os << "DrawPrimitiveUP";
        return;
    }
}

namespace rt {

inline D3DRecorder& RecorderInstance() {
    static D3DRecorder recorder;
    return recorder;
}

// The test recorder, watching the current device.
inline D3DRecorder& Rec() {
    if (Device)
        SetDeviceObserver(*Device, &RecorderInstance());
    return RecorderInstance();
}

// Every module variable of the graphics and text modules back to its start value.
inline void ResetGraphicsState() {
    Device.reset();
    D3D.reset();
    D3DX.reset();
    DX.reset();
    DisplayMode = {};
    PresentParams = {};
    ScreenWidth = 0;
    ScreenHeight = 0;
    Textures.Erase();
    TextureCount = 0;
    CurrentTexture = 0;
    GraphicIds.Erase();
    GraphicCount = 0;
    Font = BitmapFont{};
    RecorderInstance() = D3DRecorder{};
    D3DTest() = D3DTestSettings{};
    D3DTest().AllowNoWindow = true;
    SetTestAppPath(std::nullopt);
    SetTestTickCount(std::nullopt);
    SetTestMessageBoxHook(nullptr);
}

inline void ResetWorld() {
    TitleScreen = VbFalse;
    Score = 0;
    FinalScore = 0;
    FramesPerSecond = 0;
    PlayerFrame = 0;
    Player = {};
    Enemies.Clear();
    Bullets.Clear();
    Stars.Clear();
}

// Creates the objects and a windowless device as start-up does, with recording on.
inline void MakeDevice() {
    DX = std::make_shared<DirectX8>();
    ASSERT_EQ(DX->Direct3DCreate(D3D), D3D_OK);
    D3DX = std::make_shared<D3DX8>();
    ASSERT_EQ(TryCreateDevice(0x20), VbTrue);
    Rec().Recording = true;
}

inline std::vector<D3DCall> CallsOf(D3DOp op) {
    std::vector<D3DCall> out;
    for (const D3DCall& c : rt::Rec().Calls)
        if (c.Op == op)
            out.push_back(c);
    return out;
}

// The recorded operations in the order they were made.
inline std::vector<D3DOp> Ops() {
    std::vector<D3DOp> out;
    for (const D3DCall& c : rt::Rec().Calls)
        out.push_back(c.Op);
    return out;
}

// A fresh directory laid out like the program's: <dir>/data/graphics.
class FixtureDir {
  public:
    FixtureDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "vorlane-render-XXXXXX");
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        root_ = mkdtemp(buf.data());
        std::filesystem::create_directories(Graphics());
    }
    ~FixtureDir() { std::filesystem::remove_all(root_); }
    FixtureDir(const FixtureDir&) = delete;
    FixtureDir& operator=(const FixtureDir&) = delete;
    const std::string& Root() const { return root_; }
    std::string Graphics() const { return root_ + "/data/graphics"; }
    std::string File(const std::string& name) const { return Graphics() + "/" + name; }

  private:
    std::string root_;
};

// Writes ARGB pixels (row by row) as a PNG.
inline void WritePng(const std::string& path, int32_t w, int32_t h,
                     const std::vector<uint32_t>& argb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = PNG_FORMAT_BGRA; // ARGB words in little-endian memory
    ASSERT_NE(png_image_write_to_file(&image, path.c_str(), 0, argb.data(), 0, nullptr), 0) << path;
}

inline void WriteSolidPng(const std::string& path, int32_t w, int32_t h, uint32_t argb) {
    WritePng(path, w, h, std::vector<uint32_t>(static_cast<size_t>(w * h), argb));
}

inline bool ReadPng(const std::string& path, int32_t& w, int32_t& h, std::vector<uint32_t>& argb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    image.format = PNG_FORMAT_BGRA;
    w = static_cast<int32_t>(image.width);
    h = static_cast<int32_t>(image.height);
    argb.assign(static_cast<size_t>(w * h), 0);
    return png_image_finish_read(&image, nullptr, argb.data(), 0, nullptr) != 0;
}

// The header of font.dat, followed by a glyph area of the given filler byte.
struct FontHeader {
    int32_t ImageWidth = 256, ImageHeight = 256, CellWidth = 16, CellHeight = 16;
    uint8_t FirstChar = 32;
    uint8_t CharWidth = 8; // for every code
};

inline std::vector<uint8_t> FontBytes(const FontHeader& h, uint8_t glyphFill = 0) {
    std::vector<uint8_t> b;
    auto put32 = [&](int32_t v) {
        auto u = static_cast<uint32_t>(v);
        for (int k = 0; k < 4; ++k)
            b.push_back(static_cast<uint8_t>(u >> (8 * k)));
    };
    put32(h.ImageWidth);
    put32(h.ImageHeight);
    put32(h.CellWidth);
    put32(h.CellHeight);
    b.push_back(h.FirstChar);
    b.insert(b.end(), 256, h.CharWidth);
    b.insert(b.end(), 28672, glyphFill);
    return b;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A white 16 x 16-cell font image on black, with font.dat for it.
inline void WriteFixtureFont(const FixtureDir& dir, const FontHeader& h = {}) {
    WriteSolidPng(dir.File("font.png"), 256, 256, 0xFFFFFFFF);
    WriteBytes(dir.File("font.dat"), FontBytes(h));
}

// Base fixture: clean state before and after every test.
class GraphicsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetGraphicsState();
        ResetWorld();
    }
    void TearDown() override {
        ResetGraphicsState();
        ResetWorld();
    }
};

} // namespace rt
