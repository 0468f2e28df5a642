// The PNG texture loader on files written here with libpng.
#include "pfD3DX8.h"
#include "pfImageReadAhead.h"
#include "support/DeviceTestSupport.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One PNG to write: its layout and the ARGB colour each pixel should load as.
struct PngSpec {
    // Names the file and the trace in the table-driven test; WritePng takes its path separately
    // and never reads this.
    const char* name;
    uint32_t width, height;
    int colourType, bitDepth;
    bool interlaced = false;
    // Called once per pixel while writing and again while checking, so it must return the same
    // colour each time. It must also fit the colour type: RGB drops the alpha and the grey types
    // keep only the red byte.
    std::function<uint32_t(uint32_t x, uint32_t y)> expected;
};

// Opaque, with each channel mixing x and y differently so that swapped channels or axes show up.
// Pattern(3, 2) has red 133, green 157 and blue 29, which gives 0xFF859D1D.
uint32_t Pattern(uint32_t x, uint32_t y) {
    return 0xFF000000u | ((x * 37 + y * 11) & 0xFF) << 16 | ((x * 5 + y * 71) & 0xFF) << 8 |
           ((x ^ y) * 29 & 0xFF);
}

// Writes the file so that each pixel decodes to spec.expected(x, y).
void WritePng(const fs::path& path, const PngSpec& spec) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // A fatal assertion here leaves only WritePng, not the test that called it.
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With null error handlers, libpng reports a failure in the calls below by jumping back to
    // this point, now with a nonzero result.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        FAIL() << "writing " << path;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colourType,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Palette images: one entry per distinct colour, alpha through tRNS.
    std::vector<uint32_t> palette;
    // Rows hold one byte per sample, or two at 16 bits, whatever the depth in the file; depths
    // below 8 are packed only when written.
    std::vector<std::vector<png_byte>> rows(spec.height);
    for (uint32_t y = 0; y < spec.height; ++y) {
        for (uint32_t x = 0; x < spec.width; ++x) {
            uint32_t c = spec.expected(x, y);
            png_byte a = static_cast<png_byte>(c >> 24), r = static_cast<png_byte>(c >> 16),
                     g = static_cast<png_byte>(c >> 8), b = static_cast<png_byte>(c);
            auto& row = rows[y];
            // Both bytes are equal, so PNG's big-endian sample order needs no care: 0x85 is stored
            // as 0x8585.
            auto put16 = [&row](png_byte v) { // v * 257 scales back to v exactly
                row.push_back(v);
                row.push_back(v);
            };
            switch (spec.colourType) {
            case PNG_COLOR_TYPE_RGB_ALPHA:
                // PNG wants the samples as red, green, blue, alpha, while the colour value has
                // alpha in its top byte.
                for (png_byte v : {r, g, b, a})
                    spec.bitDepth == 16 ? put16(v) : row.push_back(v);
                break;
            case PNG_COLOR_TYPE_RGB:
                for (png_byte v : {r, g, b})
                    spec.bitDepth == 16 ? put16(v) : row.push_back(v);
                break;
            case PNG_COLOR_TYPE_GRAY:
                if (spec.bitDepth == 1) {
                    // Any nonzero red becomes 1, which is white at this depth, so expected() may
                    // only give opaque black or white here.
                    row.push_back(r ? 1 : 0); // packed into bits on writing
                } else {
                    spec.bitDepth == 16 ? put16(r) : row.push_back(r);
                }
                break;
            case PNG_COLOR_TYPE_GRAY_ALPHA:
                for (png_byte v : {r, a})
                    spec.bitDepth == 16 ? put16(v) : row.push_back(v);
                break;
            case PNG_COLOR_TYPE_PALETTE: {
                // Indices follow first appearance, row by row. The number of distinct colours must
                // fit the bit depth: four at 2 bits, 256 at 8.
                auto it = std::find(palette.begin(), palette.end(), c);
                // The insertion can move the vector's storage, so the index below is taken from
                // the iterator that insert returns.
                if (it == palette.end())
                    it = palette.insert(palette.end(), c);
                row.push_back(static_cast<png_byte>(it - palette.begin()));
                break;
            }
            }
        }
    }
    // Both chunks must be set before png_write_png, which writes the header information ahead of
    // the pixels.
    if (spec.colourType == PNG_COLOR_TYPE_PALETTE) {
        std::vector<png_color> entries;
        std::vector<png_byte> alphas;
        for (uint32_t c : palette) {
            entries.push_back({static_cast<png_byte>(c >> 16), static_cast<png_byte>(c >> 8),
                               static_cast<png_byte>(c)});
            alphas.push_back(static_cast<png_byte>(c >> 24));
        }
        png_set_PLTE(png, info, entries.data(), static_cast<int>(entries.size()));
        png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
    }
    std::vector<png_bytep> pointers;
    for (auto& r : rows)
        pointers.push_back(r.data());
    // libpng keeps these pointers rather than copying the pixels, so rows and pointers must both
    // live until the write below is done.
    png_set_rows(png, info, pointers.data());
    // The packing transform squeezes the one-byte pixels into 1 or 2 bits where the depth asks for
    // it; rows of 8 or 16 bits pass unchanged.
    png_write_png(png, info, PNG_TRANSFORM_PACKING, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes the buffered bytes, so the file is complete when a test loads it next.
    std::fclose(f);
}

class TextureLoaderTest : public HeadlessDeviceTest {
  protected:
    void SetUp() override {
        HeadlessDeviceTest::SetUp();
        // The test's name keeps the directories of different tests apart within one run.
        Dir =
            fs::temp_directory_path() /
            ("vorlane_loader_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(Dir);
    }
    void TearDown() override {
        fs::remove_all(Dir);
        HeadlessDeviceTest::TearDown();
    }
    // By default the texture takes the file's size and the key is 0x00FF00FF. On success tex is
    // replaced; on failure the tests expect it to keep what it held.
    HRESULT Load(const fs::path& path, TextureRef& tex, int32_t w = D3DX_DEFAULT,
                 int32_t h = D3DX_DEFAULT, uint32_t key = 0x00FF00FF,
                 D3DXIMAGE_INFO* info = nullptr) {
        return D3DX.CreateTextureFromFileEx(Device.get(), path.string(), w, h, D3DX_DEFAULT, 0,
                                            D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_FILTER_POINT,
                                            D3DX_FILTER_POINT, key, info, nullptr, tex);
    }
    fs::path Dir;
    // The fixture is built anew for each test, so LastError never carries over from another one.
    D3DX8 D3DX;
};

TEST_F(TextureLoaderTest, DecodesEveryKindOfPngToArgb) {
    // The three channels are equal because WritePng stores only the red one for grey images.
    auto grey = [](uint32_t x, uint32_t y) {
        uint32_t v = (x * 23 + y * 41) & 0xFF;
        return 0xFF000000u | v << 16 | v << 8 | v;
    };
    auto greyAlpha = [&](uint32_t x, uint32_t y) {
        return (grey(x, y) & 0xFFFFFFu) | ((x * 50 + y) & 0xFF) << 24;
    };
    // Alpha reaches 0 on coloured pixels too: in the 17 x 13 image, (6, 10) has alpha (186 + 70) &
    // 0xFF = 0 and is expected as 0x004CE45C. A loader that cleared or premultiplied such pixels
    // would fail.
    auto withAlpha = [](uint32_t x, uint32_t y) {
        return (Pattern(x, y) & 0xFFFFFFu) | ((x * 31 + y * 7) & 0xFF) << 24;
    };
    // Exactly four colours, so the indices fit in 2 bits, with one half transparent and one fully
    // transparent entry to exercise tRNS.
    auto fourColours = [](uint32_t x, uint32_t y) {
        const uint32_t c[4] = {0xFF102030, 0x80FF0000, 0x00000000, 0xFF00FF00};
        return c[(x + 2 * y) % 4];
    };
    auto bits = [](uint32_t x, uint32_t y) { return (x + y) % 3 ? 0xFFFFFFFFu : 0xFF000000u; };
    // Some rows end inside a byte: 19 pixels at 1 bit take 19 bits, and 11 pixels at 2 bits take
    // 22. A loader that ran rows together without the padding would shift the later ones.
    const PngSpec specs[] = {
        {"rgba8", 13, 7, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, withAlpha},
        {"rgb8", 9, 5, PNG_COLOR_TYPE_RGB, 8, false, Pattern},
        {"palette", 11, 6, PNG_COLOR_TYPE_PALETTE, 8, false, fourColours},
        {"palette-2bit", 11, 6, PNG_COLOR_TYPE_PALETTE, 2, false, fourColours},
        {"grey8", 10, 4, PNG_COLOR_TYPE_GRAY, 8, false, grey},
        {"grey1", 19, 3, PNG_COLOR_TYPE_GRAY, 1, false, bits},
        {"grey-alpha", 6, 6, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, greyAlpha},
        {"rgb16", 7, 3, PNG_COLOR_TYPE_RGB, 16, false, Pattern},
        {"rgba16", 5, 9, PNG_COLOR_TYPE_RGB_ALPHA, 16, false, withAlpha},
        {"grey-alpha16", 4, 4, PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, greyAlpha},
        {"interlaced", 17, 13, PNG_COLOR_TYPE_RGB_ALPHA, 8, true, withAlpha},
        {"interlaced-palette", 9, 10, PNG_COLOR_TYPE_PALETTE, 8, true, fourColours},
    };
    for (const PngSpec& spec : specs) {
        SCOPED_TRACE(spec.name);
        fs::path path = Dir / (std::string(spec.name) + ".png");
        WritePng(path, spec);
        TextureRef tex;
        D3DXIMAGE_INFO info{};
        // No pixel in the table has this key's colour, so keying leaves the images alone and the
        // comparison sees the plain decode.
        ASSERT_EQ(Load(path, tex, D3DX_DEFAULT, D3DX_DEFAULT, 0x12345678, &info), D3D_OK);
        ASSERT_TRUE(tex);
        EXPECT_EQ(tex->Width(), static_cast<int32_t>(spec.width));
        EXPECT_EQ(tex->Height(), static_cast<int32_t>(spec.height));
        EXPECT_EQ(info.Width, spec.width);
        EXPECT_EQ(info.Height, spec.height);
        EXPECT_EQ(info.Depth, 1u);
        EXPECT_EQ(info.MipLevels, 1u);
        EXPECT_EQ(info.Format, 21u);
        // Mismatches are counted, so a bad decode gives one failure instead of one for each pixel.
        int wrong = 0;
        for (uint32_t y = 0; y < spec.height; ++y)
            for (uint32_t x = 0; x < spec.width; ++x)
                wrong += tex->Pixels()[y * spec.width + x] != spec.expected(x, y) ? 1 : 0;
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(TextureLoaderTest, TheColourKeyMatchesTheWholeArgbValue) {
    // Several entries differ from a key only in alpha, or by one in blue, so a match that ignored
    // alpha or allowed a tolerance would clear too many pixels.
    const uint32_t colours[] = {0x00FF00FF, 0xFFFF00FF, 0x01FF00FF, 0x00FF00FE,
                                0xFF000000, 0x00000000, 0x80FF00FF, 0xFF000001};
    const int count = static_cast<int>(std::size(colours));
    PngSpec spec{"keyed",
                 static_cast<uint32_t>(count),
                 1,
                 PNG_COLOR_TYPE_RGB_ALPHA,
                 8,
                 false,
                 [&](uint32_t x, uint32_t) { return colours[x]; }};
    fs::path path = Dir / "keyed.png";
    WritePng(path, spec);
    // Each key occurs once in the row. The pixel that is already 0x00000000 reads 0 under all
    // three.
    for (uint32_t key : {0x00FF00FFu, 0xFF000000u, 0xFFFF00FFu}) {
        SCOPED_TRACE(testing::Message() << std::hex << key);
        TextureRef tex;
        ASSERT_EQ(Load(path, tex, D3DX_DEFAULT, D3DX_DEFAULT, key), D3D_OK);
        for (int x = 0; x < count; ++x)
            EXPECT_EQ(tex->Pixels()[x], colours[x] == key ? 0u : colours[x]) << x;
    }
}

TEST_F(TextureLoaderTest, RequestedSizesScaleByPointSampling) {
    // 4 x 2 pixels, each its own colour; the key is applied before scaling.
    auto colour = [](uint32_t x, uint32_t y) {
        // Only (3, 1) has the key's colour. The others carry their own position: (2, 1) is
        // 0xFF020100.
        return x == 3 && y == 1 ? 0x00FF00FFu : 0xFF000000u | (x << 16) | (y << 8);
    };
    PngSpec spec{"small", 4, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, colour};
    fs::path path = Dir / "small.png";
    WritePng(path, spec);
    auto keyed = [&](uint32_t x, uint32_t y) {
        uint32_t c = colour(x, y);
        return c == 0x00FF00FFu ? 0u : c;
    };
    // The requested size, then the texture size expected. Zero and D3DX_DEFAULT both mean the
    // file's size, for each side separately, so D3DX_DEFAULT by 6 gives 4 x 6.
    struct Case {
        int32_t w, h;
        uint32_t outW, outH;
    } cases[] = {{8, 4, 8, 4}, {2, 1, 2, 1}, {0, 0, 4, 2}, {D3DX_DEFAULT, 6, 4, 6}, {3, 3, 3, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        TextureRef tex;
        D3DXIMAGE_INFO info{};
        ASSERT_EQ(Load(path, tex, c.w, c.h, 0x00FF00FF, &info), D3D_OK);
        // The info reports the file's own size, whatever size was requested.
        EXPECT_EQ(info.Width, 4u);
        EXPECT_EQ(info.Height, 2u);
        // Fatal, because the loop below indexes the pixels by these sizes.
        ASSERT_EQ(tex->Width(), static_cast<int32_t>(c.outW));
        ASSERT_EQ(tex->Height(), static_cast<int32_t>(c.outH));
        for (uint32_t y = 0; y < c.outH; ++y)
            for (uint32_t x = 0; x < c.outW; ++x) {
                // The file pixel under the texel's centre.
                uint32_t sx = (2 * x + 1) * 4 / (2 * c.outW), sy = (2 * y + 1) * 2 / (2 * c.outH);
                // At 3 x 3 the texels read file columns 0, 2 and 3 and rows 0, 1 and 1. At 2 x 1
                // they read (1, 1) and (3, 1), so the second texel is the keyed one.
                EXPECT_EQ(tex->Pixels()[y * c.outW + x], keyed(sx, sy)) << x << "," << y;
            }
    }
}

TEST_F(TextureLoaderTest, BadFilesFailWithoutATexture) {
    PngSpec spec{"good", 32, 32, PNG_COLOR_TYPE_RGB, 8, false, Pattern};
    WritePng(Dir / "good.png", spec);
    std::ifstream in(Dir / "good.png", std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto write = [&](const char* name, const std::string& content) {
        // The temporary stream is destroyed at the end of this statement, so the content is on
        // file before the path is returned.
        std::ofstream(Dir / name, std::ios::binary) << content;
        return Dir / name;
    };
    // A well-formed file whose width is the reason to refuse it; at 1 bit per pixel a row takes
    // only 2500 bytes.
    PngSpec wide{"wide",
                 20000,
                 1,
                 PNG_COLOR_TYPE_GRAY,
                 1,
                 false,
                 [](uint32_t, uint32_t) { return 0xFF000000u; }};
    WritePng(Dir / "wide.png", wide);
    std::string badCrc = bytes;
    // The signature, length, type and 13 data bytes fill bytes 0 to 28, so byte 30 lies in the
    // stored CRC and the header fields keep their values.
    badCrc[30] = static_cast<char>(badCrc[30] ^ 0x40); // inside the IHDR chunk
    const fs::path files[] = {
        Dir / "missing.png",
        write("empty.png", ""),
        write("garbage.png", std::string(200, 'x')),
        write("truncated.png", bytes.substr(0, bytes.size() / 2)),
        write("header-only.png", bytes.substr(0, 8)),
        write("bad-crc.png", badCrc),
        Dir / "wide.png",
        Dir,
    };
    // A texture already held by the caller, to show that a failed load leaves the reference as it
    // was.
    TextureRef before = SolidTexture(0xFF123456);
    for (const fs::path& path : files) {
        SCOPED_TRACE(path.filename().string());
        TextureRef tex = before;
        D3DXIMAGE_INFO info{};
        EXPECT_LT(Load(path, tex, D3DX_DEFAULT, D3DX_DEFAULT, 0, &info), 0);
        EXPECT_EQ(tex, before);
        // The truncated file still has a readable header, so a zero width means the info is not
        // filled in before the whole load succeeds.
        EXPECT_EQ(info.Width, 0u);
    }
    // Absurd requested sizes fail too.
    TextureRef tex;
    EXPECT_LT(Load(Dir / "good.png", tex, 1 << 20, 4), 0);
    // A negative size other than D3DX_DEFAULT is an error, not another way to ask for the default.
    EXPECT_LT(Load(Dir / "good.png", tex, -7, 4), 0);
    EXPECT_FALSE(tex);
    // The same file loads at its own size, so the two failures above came from the sizes.
    EXPECT_EQ(Load(Dir / "good.png", tex), D3D_OK);
}

// Images read ahead load as their files are when a load asks for them: an
// unchanged file's pixels, keyed as by any load; a file written since, decoded
// anew; a bad or missing file refused with the reason a load without the
// read-ahead gives.
TEST_F(TextureLoaderTest, ImagesReadAheadLoadAsTheFilesAreWhenAskedFor) {
    // The multiplication copies one byte into all three channels, which works while x * 40 stays
    // below 256, that is up to x = 6; the image is 5 wide.
    auto grey = [](uint32_t x, uint32_t) { return 0xFF000000u | (x * 40) * 0x010101u; };
    WritePng(Dir / "kept.png", {"kept", 11, 6, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, Pattern});
    WritePng(Dir / "changed.png", {"changed", 8, 8, PNG_COLOR_TYPE_RGB, 8, false, Pattern});
    std::ofstream(Dir / "bad.png", std::ios::binary) << std::string(200, 'x');
    ReadImagesAhead({(Dir / "kept.png").string(), (Dir / "changed.png").string(),
                     (Dir / "bad.png").string(), (Dir / "missing.png").string()});
    // The rewrite below has to follow this call: a read still under way could see the new
    // contents, and the test would not show that a stale image is dropped.
    FinishImageReadAhead();
    WritePng(Dir / "changed.png", {"changed", 5, 3, PNG_COLOR_TYPE_GRAY, 8, false, grey});

    // The key is 0xFF859D1D, a colour known to be in kept.png. It is first given at the load,
    // after the reading ahead, so keying must still apply to an image already read.
    const uint32_t key = Pattern(3, 2);
    TextureRef tex;
    ASSERT_EQ(Load(Dir / "kept.png", tex, D3DX_DEFAULT, D3DX_DEFAULT, key), D3D_OK);
    ASSERT_EQ(tex->Width(), 11);
    ASSERT_EQ(tex->Height(), 6);
    int wrong = 0;
    for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = 0; x < 11; ++x)
            wrong += tex->Pixels()[y * 11 + x] != (Pattern(x, y) == key ? 0u : Pattern(x, y));
    EXPECT_EQ(wrong, 0);

    ASSERT_EQ(Load(Dir / "changed.png", tex), D3D_OK);
    ASSERT_EQ(tex->Width(), 5);
    ASSERT_EQ(tex->Height(), 3);
    // The last pixel of the first row, 0xFFA0A0A0 in the new file.
    EXPECT_EQ(tex->Pixels()[4], grey(4, 0));

    for (const char* name : {"bad.png", "missing.png"}) {
        SCOPED_TRACE(name);
        TextureRef none;
        EXPECT_LT(Load(Dir / name, none), 0);
        EXPECT_FALSE(none);
        D3DX8 without; // nothing read ahead for it
        EXPECT_LT(without.CreateTextureFromFileEx(Device.get(), (Dir / name).string(), D3DX_DEFAULT,
                                                  D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN,
                                                  D3DPOOL_MANAGED, D3DX_FILTER_POINT,
                                                  D3DX_FILTER_POINT, 0, nullptr, nullptr, none),
                  0);
        EXPECT_EQ(D3DX.LastError(), without.LastError());
        // Without this, two empty messages would pass as equal reasons.
        EXPECT_FALSE(D3DX.LastError().empty());
    }
}

} // namespace
