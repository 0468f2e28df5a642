// The font description reader and the text drawing that uses it.
#include "FuzzSupport.h"
#include "FuzzTargets.h"
#include "modD3D8.h"
#include "modText.h"
#include "pfErrors.h"
#include "pfSystem.h"
#include "pfSystemTesting.h"

#include <filesystem>
#include <string>

namespace {

constexpr size_t FontFileSize = 28945;
constexpr size_t MaxExtraText = 32;

// The game's device, render states and font image, made once: only font.dat
// changes from input to input.
struct Graphics {
    DeviceRef Device;
    TextureRef FontTexture;
};

const Graphics& TheGraphics() {
    static const Graphics graphics = [] {
        namespace fs = std::filesystem;
        fs::copy_file(VORLANE_SOURCE_DIR "/data/graphics/font.png",
                      fuzz::ScratchDir() + "/data/graphics/font.png",
                      fs::copy_options::overwrite_existing);
        SetTestAppPath(fuzz::ScratchDir());
        Device = fuzz::SharedDevice();
        D3DX = std::make_shared<D3DX8>();
        SetRenderStates();
        LoadFontTexture();
        if (!Font.Texture)
            fuzz::Fail("the game's font image does not load");
        InitColours();
        return Graphics{Device, Font.Texture};
    }();
    return graphics;
}

// A text the game could end on: an overflow or index error is the game's own
// answer to a font that breaks it, not a fault.
void DrawText(const std::string& text, int32_t x, int32_t y, bool centred) {
    try {
        if (centred)
            x = RoundToInt32(640 / 2.0 - TextWidth(Font, text) / 2.0);
        RenderText(Font, text, x, y, White);
    } catch (const VbError&) {
    }
}

} // namespace

int FuzzFont(const uint8_t* data, size_t size) {
    const Graphics& graphics = TheGraphics();
    SetTestAppPath(fuzz::ScratchDir());
    fuzz::WriteInput(fuzz::ScratchDir() + "/data/graphics/font.dat", data, size);
    Device = graphics.Device;
    Font = BitmapFont{};
    Font.Texture = graphics.FontTexture;
    try {
        LoadFontData();
    } catch (const VbError&) {
        return 0; // the start-up ends with a message
    }
    if (Device->BeginScene() < 0)
        fuzz::Fail("BeginScene failed");
    DrawText("FPS: 60", 2, 2, false);
    DrawText("Score: 42", 2, 465, false);
    DrawText("Final Score: 1024", 0, 270, true);
    if (size > FontFileSize) {
        size_t n = std::min(size - FontFileSize, MaxExtraText);
        DrawText(std::string(reinterpret_cast<const char*>(data) + FontFileSize, n), 100, 200,
                 true);
    }
    if (Device->EndScene() < 0)
        fuzz::Fail("EndScene failed");
    return 0;
}
