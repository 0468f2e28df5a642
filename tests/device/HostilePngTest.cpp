// PNG files built chunk by chunk: layouts that a file's own length cannot back
// are refused before decoding, with a reason, and a failed file is answered
// again without being decoded while it stays the same.
#include "pfD3DX8.h"
#include "pfPng.h"
#include "support/DeviceTestSupport.h"

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string Be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// One chunk with its CRC; length, when given, is what the chunk declares.
std::string Chunk(const std::string& type, const std::string& data, int64_t length = -1) {
    std::string body = type + data;
    uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return Be32(length < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(length)) +
           body + Be32(static_cast<uint32_t>(crc));
}

const std::string Signature = "\x89PNG\r\n\x1a\n";

std::string Header(uint32_t w, uint32_t h, char depth = 8, char colourType = 6) {
    return Chunk("IHDR", Be32(w) + Be32(h) + std::string{depth, colourType, 0, 0, 0});
}

// The zlib stream of one image's filtered rows (filter byte 0, then the bytes).
std::string ImageData(uint32_t w, uint32_t h, uint32_t bytesPerPixel, unsigned char fill) {
    std::string raw;
    for (uint32_t y = 0; y < h; ++y) {
        raw += '\0';
        raw += std::string(static_cast<size_t>(w) * bytesPerPixel, static_cast<char>(fill));
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size,
             reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
    out.resize(size);
    return out;
}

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

// Problems libpng would only note and pass over fail the load.
TEST_F(HostilePngTest, LibpngsBenignErrorsFailTheLoad) {
    const std::string end = Chunk("IEND", "");
    const std::string data = Chunk("IDAT", ImageData(2, 2, 4, 0x40));
    TextureRef tex;
    // Transparency on an image that has an alpha channel.
    EXPECT_EQ(Load(Write("benign.png", Signature + Header(2, 2) +
                                           Chunk("tRNS", std::string(6, '\0')) + data + end),
                   tex),
              D3DXERR_INVALIDDATA);
    EXPECT_FALSE(tex);
    EXPECT_FALSE(D3DX.LastError().empty());
    EXPECT_EQ(Load(Write("plain.png", Signature + Header(2, 2) + data + end), tex), D3D_OK);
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
