// PNG files built chunk by chunk: layouts that a file's own length cannot back
// are refused before decoding, with a reason; faults libpng reads past load;
// a failed file is answered again without being decoded while it stays the same.
#include "pfD3DX8.h"
#include "pfPng.h"
#include "support/DeviceTestSupport.h"
#include "support/OutputCapture.h"
#include "support/PngChunks.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using pngchunks::Be32;
using pngchunks::Chunk;
using pngchunks::Header;
using pngchunks::ImageData;
using pngchunks::Signature;

class HostilePngTest : public HeadlessDeviceTest {
  protected:
    void SetUp() override {
        HeadlessDeviceTest::SetUp();
        Dir = fs::temp_directory_path() /
              ("vorlane_hostile_" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(Dir);
    }
    void TearDown() override {
        fs::remove_all(Dir);
        HeadlessDeviceTest::TearDown();
    }
    fs::path Write(const std::string& name, const std::string& content) {
        std::ofstream(Dir / name, std::ios::binary | std::ios::trunc) << content;
        return Dir / name;
    }
    HRESULT Load(const fs::path& path, TextureRef& tex) {
        D3DXIMAGE_INFO info{};
        return D3DX.CreateTextureFromFileEx(Device.get(), path.string(), D3DX_DEFAULT, D3DX_DEFAULT,
                                            D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                            D3DX_FILTER_POINT, D3DX_FILTER_NONE, 0x00FF00FF, &info,
                                            nullptr, tex);
    }
    fs::path Dir;
    D3DX8 D3DX;
};

TEST_F(HostilePngTest, LayoutsTheFileCannotBackAreRefusedWithAReason) {
    const std::string end = Chunk("IEND", "");
    const std::string pixel = ImageData(1, 1, 4, 0x80);
    struct Case {
        const char* name;
        std::string content;
        const char* reason;
    } cases[] = {
        {"a text chunk declaring 2 GB",
         Signature + Header(1, 1) + Be32(0x7FFFFFFF) + "tEXt" + "abc",
         "runs past the end of the file"},
        {"a chunk longer than the bytes left",
         Signature + Header(1, 1) + Chunk("IDAT", pixel, 4096) + end,
         "runs past the end of the file"},
        {"16384 x 4096 with no image data", Signature + Header(16384, 4096) + end, "no image data"},
        {"16384 x 4096 from one pixel's data",
         Signature + Header(16384, 4096) + Chunk("IDAT", pixel) + end, "too short"},
        {"one-bit 16384 x 4096 from one pixel's data",
         Signature + Header(16384, 4096, 1, 0) + Chunk("IDAT", pixel) + end, "too short"},
        {"image data before the header", Signature + Chunk("IDAT", pixel) + Header(1, 1) + end,
         "image header"},
        {"a header of the wrong length",
         Signature + Chunk("IHDR", Be32(1) + Be32(1)) + Chunk("IDAT", pixel) + end, "image header"},
        {"no end chunk", Signature + Header(1, 1) + Chunk("IDAT", pixel), "last chunk"},
        {"a zero width", Signature + Header(0, 1) + Chunk("IDAT", pixel) + end, "too large"},
        {"more than 64 megapixels", Signature + Header(16384, 16384) + Chunk("IDAT", pixel) + end,
         "too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path path = Write("hostile.png", c.content);
        uint32_t w = 0, h = 0;
        std::vector<uint32_t> pixels;
        std::string reason;
        EXPECT_FALSE(DecodePng(path.string(), w, h, pixels, reason));
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        EXPECT_EQ(pixels.capacity(), 0u); // refused before any pixel memory
        TextureRef tex;
        EXPECT_EQ(Load(path, tex), D3DXERR_INVALIDDATA);
        EXPECT_FALSE(tex);
        EXPECT_EQ(D3DX.LastError(), reason);
    }
    // The same chunks with honest lengths make a good image.
    fs::path good = Write("good.png", Signature + Header(1, 1) + Chunk("IDAT", pixel) + end);
    TextureRef tex;
    ASSERT_EQ(Load(good, tex), D3D_OK);
    EXPECT_EQ(tex->Pixels()[0], 0x80808080u);
}

// Files with faults that libpng only warns about and reads past: each loads
// with the pixels of the clean image, and nothing is printed.
TEST_F(HostilePngTest, FilesLibpngOnlyWarnsAboutLoadWithTheirPixels) {
    // A 4 x 2 RGBA image: its raw bytes and the ARGB words they load as.
    const unsigned char rgba[8][4] = {{0x10, 0x20, 0x30, 0xFF}, {0xF0, 0x80, 0x00, 0xFF},
                                      {0x00, 0x00, 0x00, 0x00}, {0x40, 0xC0, 0x60, 0x80},
                                      {0xFF, 0xFF, 0xFF, 0xFF}, {0x01, 0x02, 0x03, 0x04},
                                      {0x99, 0x33, 0x66, 0xCC}, {0x00, 0xFF, 0x00, 0xFF}};
    std::string rows;
    std::vector<uint32_t> expected;
    for (int i = 0; i < 8; ++i) {
        if (i % 4 == 0)
            rows += '\0'; // filter byte
        rows.append(reinterpret_cast<const char*>(rgba[i]), 4);
        expected.push_back(uint32_t{rgba[i][3]} << 24 | uint32_t{rgba[i][0]} << 16 |
                           uint32_t{rgba[i][1]} << 8 | rgba[i][2]);
    }
    const std::string stream = pngchunks::Deflate(rows);
    const std::string data = Chunk("IDAT", stream);
    const std::string end = Chunk("IEND", "");
    const std::string header = Header(4, 2);
    auto fixed = [](uint32_t v) { return Be32(v); }; // chromaticities in 1/100000
    const std::string sRgbPrimaries = fixed(31270) + fixed(32900) + fixed(64000) + fixed(33000) +
                                      fixed(30000) + fixed(60000) + fixed(15000) + fixed(6000);
    const std::string otherGreen = fixed(31270) + fixed(32900) + fixed(64000) + fixed(33000) +
                                   fixed(21000) + fixed(71000) + fixed(15000) + fixed(6000);
    const std::string redBeyondOne = fixed(31270) + fixed(32900) + fixed(200000) + fixed(33000) +
                                     fixed(30000) + fixed(60000) + fixed(15000) + fixed(6000);
    std::string badCrcText = Chunk("tEXt", std::string("Comment\0hello"));
    badCrcText.back() ^= 0x01;
    const std::string pixelsPerMetre = Be32(2835) + Be32(2835) + '\1';
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"a pHYs of 8 bytes", header + Chunk("pHYs", std::string(8, '\1')) + data + end},
        {"two pHYs",
         header + Chunk("pHYs", pixelsPerMetre) + Chunk("pHYs", pixelsPerMetre) + data + end},
        {"tRNS in an RGBA image", header + Chunk("tRNS", std::string(6, '\0')) + data + end},
        {"an sRGB rendering intent of 4", header + Chunk("sRGB", "\x04") + data + end},
        {"a cHRM that disagrees with sRGB",
         header + Chunk("sRGB", std::string(1, '\0')) + Chunk("cHRM", otherGreen) + data + end},
        {"an sRGB that disagrees with cHRM",
         header + Chunk("cHRM", otherGreen) + Chunk("sRGB", std::string(1, '\0')) + data + end},
        {"a cHRM red beyond 1", header + Chunk("cHRM", redBeyondOne) + data + end},
        {"two cHRM",
         header + Chunk("cHRM", sRgbPrimaries) + Chunk("cHRM", sRgbPrimaries) + data + end},
        {"a gAMA of 0", header + Chunk("gAMA", Be32(0)) + data + end},
        {"a bKGD of the wrong length", header + Chunk("bKGD", "ab") + data + end},
        {"a text chunk with a bad CRC", header + badCrcText + data + end},
        {"bytes after the compressed image", header + Chunk("IDAT", stream + "extra") + end},
        {"compressed rows beyond the image",
         header + Chunk("IDAT", pngchunks::Deflate(rows + rows)) + end},
        {"image data again after a text chunk",
         header + data + Chunk("tEXt", std::string("a\0b")) + data + end},
        {"an IEND with data", header + data + Chunk("IEND", "abcd")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path path = Write("warned.png", Signature + c.content);
        HRESULT result = E_FAIL;
        TextureRef tex;
        D3DXIMAGE_INFO info{};
        std::string output = OutputOf([&] {
            result = D3DX.CreateTextureFromFileEx(
                Device.get(), path.string(), D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_FILTER_POINT, D3DX_FILTER_NONE, 0x00FF00FF,
                &info, nullptr, tex);
        });
        EXPECT_EQ(output, "");
        EXPECT_EQ(result, D3D_OK) << D3DX.LastError();
        if (result != D3D_OK)
            continue;
        EXPECT_EQ(info.Width, 4u);
        EXPECT_EQ(info.Height, 2u);
        EXPECT_EQ(tex->Width(), 4);
        EXPECT_EQ(tex->Height(), 2);
        if (tex->Width() * tex->Height() == 8) {
            EXPECT_EQ(std::vector<uint32_t>(tex->Pixels(), tex->Pixels() + 8), expected);
        }
    }
}

// A failed load is retried at every draw: the file is decoded again only once
// it has changed, and a mended file loads.
TEST_F(HostilePngTest, AFailedFileFailsAgainUntilItChanges) {
    const std::string end = Chunk("IEND", "");
    const std::string bad = Signature + Header(64, 64) + Chunk("IDAT", "xx") + end; // bad zlib
    fs::path path = Write("sprite.png", bad);
    TextureRef tex;
    ASSERT_EQ(Load(path, tex), D3DXERR_INVALIDDATA);
    std::string reason = D3DX.LastError();
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(Load(path, tex), D3DXERR_INVALIDDATA);
    EXPECT_EQ(D3DX.LastError(), reason);

    Write("sprite.png", Signature + Header(2, 1) + Chunk("IDAT", ImageData(2, 1, 4, 0xFF)) + end);
    ASSERT_EQ(Load(path, tex), D3D_OK);
    EXPECT_EQ(tex->Width(), 2);
    EXPECT_EQ(D3DX.LastError(), "");
    // Broken again, then gone: each state is answered for the file as it is.
    Write("sprite.png", bad);
    EXPECT_EQ(Load(path, tex), D3DXERR_INVALIDDATA);
    fs::remove(path);
    EXPECT_EQ(Load(path, tex), D3DXERR_INVALIDDATA);
    EXPECT_NE(D3DX.LastError().find("No such file"), std::string::npos) << D3DX.LastError();
}

} // namespace
