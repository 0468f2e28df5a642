// PNG files built chunk by chunk: layouts that a file's own length cannot back
// are refused before decoding, with a reason; faults libpng reads past load;
// surplus compressed data and compressed text cost next to nothing, and a
// damaged CRC is seen behind any surplus; a failed
// file is answered again without being decoded while it stays the same.
#include "pfD3DX8.h"
#include "pfPng.h"
#include "support/DeviceTestSupport.h"
#include "support/OutputCapture.h"
#include "support/PeakMemory.h"
#include "support/PngChunks.h"

#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using pngchunks::Be32;
using pngchunks::Chunk;
using pngchunks::Header;
using pngchunks::ImageData;
using pngchunks::Signature;

// A 4 x 2 RGBA image: its filtered rows and the ARGB words they load as.
struct SmallImage {
    std::string Rows;
    std::vector<uint32_t> Argb;
};

SmallImage FourByTwo() {
    const unsigned char rgba[8][4] = {{0x10, 0x20, 0x30, 0xFF}, {0xF0, 0x80, 0x00, 0xFF},
                                      {0x00, 0x00, 0x00, 0x00}, {0x40, 0xC0, 0x60, 0x80},
                                      {0xFF, 0xFF, 0xFF, 0xFF}, {0x01, 0x02, 0x03, 0x04},
                                      {0x99, 0x33, 0x66, 0xCC}, {0x00, 0xFF, 0x00, 0xFF}};
    SmallImage image;
    for (int i = 0; i < 8; ++i) {
        if (i % 4 == 0)
            image.Rows += '\0'; // filter byte
        image.Rows.append(reinterpret_cast<const char*>(rgba[i]), 4);
        image.Argb.push_back(uint32_t{rgba[i][3]} << 24 | uint32_t{rgba[i][0]} << 16 |
                             uint32_t{rgba[i][1]} << 8 | rgba[i][2]);
    }
    return image;
}

// The filtered rows (filter byte 0) of ARGB pixels as 8-bit RGBA, in the
// seven passes of an interlaced image or in one.
std::string FilteredRows(uint32_t w, uint32_t h, const std::vector<uint32_t>& argb,
                         bool interlaced) {
    struct Pass {
        uint32_t x0, y0, dx, dy;
    };
    const Pass whole[] = {{0, 0, 1, 1}};
    const Pass adam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                          {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    std::string out;
    for (const Pass& p : interlaced ? std::span<const Pass>(adam7) : std::span<const Pass>(whole))
        for (uint32_t y = p.y0; y < h; y += p.dy) {
            if (p.x0 >= w)
                break;
            out += '\0';
            for (uint32_t x = p.x0; x < w; x += p.dx) {
                uint32_t c = argb[static_cast<size_t>(y) * w + x];
                out += {static_cast<char>(c >> 16), static_cast<char>(c >> 8), static_cast<char>(c),
                        static_cast<char>(c >> 24)};
            }
        }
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
    HRESULT Load(const fs::path& path, TextureRef& tex, D3DXIMAGE_INFO* info = nullptr) {
        D3DXIMAGE_INFO scratch{};
        return D3DX.CreateTextureFromFileEx(Device.get(), path.string(), D3DX_DEFAULT, D3DX_DEFAULT,
                                            D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                            D3DX_FILTER_POINT, D3DX_FILTER_NONE, 0x00FF00FF,
                                            info ? info : &scratch, nullptr, tex);
    }
    // Loads the file as the game's sprites are loaded: it must give these
    // pixels and print nothing.
    void ExpectLoads(const fs::path& path, uint32_t width, uint32_t height,
                     const std::vector<uint32_t>& argb) {
        HRESULT result = E_FAIL;
        TextureRef tex;
        D3DXIMAGE_INFO info{};
        std::string output = OutputOf([&] { result = Load(path, tex, &info); });
        EXPECT_EQ(output, "");
        ASSERT_EQ(result, D3D_OK) << D3DX.LastError();
        EXPECT_EQ(info.Width, width);
        EXPECT_EQ(info.Height, height);
        ASSERT_EQ(static_cast<size_t>(tex->Width()) * tex->Height(), argb.size());
        EXPECT_EQ(std::vector<uint32_t>(tex->Pixels(), tex->Pixels() + argb.size()), argb);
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
    const SmallImage image = FourByTwo();
    const std::string& rows = image.Rows;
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
    std::string badCrcText = Chunk("tEXt", std::string("Comment\0hello", 13));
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
         header + data + Chunk("tEXt", std::string("a\0b", 3)) + data + end},
        {"an IEND with data", header + data + Chunk("IEND", "abcd")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectLoads(Write("warned.png", Signature + c.content), 4, 2, image.Argb);
    }
}

// What follows the last row is inflated only a little way; the rest of the
// file is read without inflating, so a damaged CRC behind a surplus of any
// size is seen, in the chunk of the last row or in a later one, as libpng
// sees it behind a small one. The images' rows do not compress, so that every
// row is read from the file as it is decoded.
TEST_F(HostilePngTest, SurplusCompressedDataIsInflatedOnlyALittleWayButItsCrcsAreChecked) {
    const uint32_t w = 640, h = 4; // 2.5 kB a row
    uint32_t seed = 12345;
    auto noise = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    std::vector<uint32_t> argb;
    for (uint32_t i = 0; i < w * h; ++i)
        argb.push_back(noise() | 0xFF000000u);
    std::string noiseBytes;
    for (int i = 0; i < 300; ++i)
        noiseBytes += static_cast<char>(noise());
    auto inChunksOf = [](const std::string& stream, size_t size) {
        std::string chunks;
        for (size_t at = 0; at < stream.size(); at += size)
            chunks += Chunk("IDAT", stream.substr(at, size));
        return chunks;
    };
    auto damaged = [](std::string chunks) {
        chunks.back() ^= 0x01;
        return chunks;
    };
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "not interlaced");
        const std::string rows = FilteredRows(w, h, argb, interlaced);
        const std::string header = Header(w, h, 8, 6, interlaced);
        const std::string end = Chunk("IEND", "");
        // 4 MB of zeros after the rows, about 4 kB compressed.
        const std::string big = pngchunks::Deflate(rows + std::string(4 << 20, '\0'));
        // 300 bytes after the rows.
        const std::string small = pngchunks::Deflate(rows + noiseBytes);
        struct Case {
            const char* name;
            std::string data; // the image data chunks
        } damagedCases[] = {
            {"a big surplus in the last row's chunk", damaged(Chunk("IDAT", big))},
            {"a big surplus in chunks of 1 kB, the last damaged", damaged(inChunksOf(big, 1024))},
            {"a small surplus in chunks of 256 bytes, the last damaged",
             damaged(inChunksOf(small, 256))},
        };
        for (const Case& c : damagedCases) {
            SCOPED_TRACE(c.name);
            TextureRef tex;
            EXPECT_EQ(Load(Write("damaged.png", Signature + header + c.data + end), tex),
                      D3DXERR_INVALIDDATA);
            EXPECT_NE(D3DX.LastError().find("CRC error"), std::string::npos) << D3DX.LastError();
        }
        ExpectLoads(Write("big.png", Signature + header + Chunk("IDAT", big) + end), w, h, argb);
        ExpectLoads(Write("big1k.png", Signature + header + inChunksOf(big, 1024) + end), w, h,
                    argb);
        // A damaged CRC of an ancillary chunk behind it only warns, as in libpng.
        std::string text = damaged(Chunk("tEXt", std::string("a\0b", 3)));
        ExpectLoads(Write("text.png", Signature + header + Chunk("IDAT", big) + text + end), w, h,
                    argb);
    }
}

// A 16 x 16 grey image in one stored block with one pixel changed: its
// stream's checksum made right, its chunk's CRC left as it was. Refused
// however much compressed data follows the last row in the same chunk; with
// the CRC made right too, it loads with the changed pixel.
TEST_F(HostilePngTest, APixelChangedUnderTheChunksCrcIsRefusedBehindAnySurplus) {
    const uint32_t side = 16;
    std::string rows;
    for (uint32_t y = 0; y < side; ++y)
        rows += '\0' + std::string(side, '\x80');
    const size_t changedAt = 7 + 5 * (side + 1) + 1 + 9; // pixel (9, 5) in the stream
    for (size_t trailing : {0, 1, 1500, 2100, 4000}) {
        SCOPED_TRACE(std::to_string(trailing) + " bytes after the last row");
        const std::string stream = pngchunks::Stored(rows + std::string(trailing, '\0'));
        const std::string original = Chunk("IDAT", stream);
        std::string changedRows = rows;
        changedRows[changedAt - 7] = '\x10';
        const std::string changed = pngchunks::Stored(changedRows + std::string(trailing, '\0'));
        ASSERT_EQ(changed.size(), stream.size());
        std::string corrupt = Chunk("IDAT", changed);
        corrupt.replace(corrupt.size() - 4, 4, original.substr(original.size() - 4));
        const std::string header = Header(side, side, 8, 0);
        const std::string end = Chunk("IEND", "");

        fs::path path = Write("corrupt.png", Signature + header + corrupt + end);
        uint32_t w = 0, h = 0;
        std::vector<uint32_t> pixels;
        std::string reason;
        EXPECT_FALSE(DecodePng(path.string(), w, h, pixels, reason));
        EXPECT_NE(reason.find("CRC error"), std::string::npos) << reason;
        TextureRef tex;
        EXPECT_EQ(Load(path, tex), D3DXERR_INVALIDDATA);

        std::vector<uint32_t> argb(side * side, 0xFF808080u);
        argb[5 * side + 9] = 0xFF101010u;
        ExpectLoads(Write("fixed.png", Signature + header + Chunk("IDAT", changed) + end), side,
                    side, argb);
    }
}

// A large image as streaming encoders write it: its data over many chunks,
// the last of a few bytes. It loads whole.
TEST_F(HostilePngTest, ALargeImageOverManyChunksLoads) {
    const uint32_t side = 2048;
    std::vector<uint32_t> argb(static_cast<size_t>(side) * side);
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x)
            argb[static_cast<size_t>(y) * side + x] =
                (x * 7 + y) << 24 | (x & 0xFF) << 16 | (y & 0xFF) << 8 | ((x ^ y) & 0xFF);
    const std::string stream = pngchunks::Deflate(FilteredRows(side, side, argb, false));
    std::string chunks;
    const size_t last = stream.size() - 3;
    for (size_t at = 0; at < last; at += 8192)
        chunks += Chunk("IDAT", stream.substr(at, std::min<size_t>(8192, last - at)));
    chunks += Chunk("IDAT", stream.substr(last));
    ExpectLoads(Write("large.png", Signature + Header(side, side) + chunks + Chunk("IEND", "")),
                side, side, argb);
}

// Metadata is passed over undecoded: compressed text that would inflate to
// 158 MB costs the load no memory (nor the time to inflate it).
TEST_F(HostilePngTest, CompressedTextCostsTheLoadNoMemory) {
    const std::string text = Chunk("zTXt", std::string("Comment\0\0", 9) +
                                               pngchunks::Deflate(std::string(7900000, 'a')));
    std::string file = Signature + Header(1, 1);
    for (int i = 0; i < 20; ++i)
        file += text;
    fs::path path =
        Write("text.png", file + Chunk("IDAT", ImageData(1, 1, 4, 0x80)) + Chunk("IEND", ""));
    if (!ResetPeakMemory() || PeakMemoryKb() < 0)
        GTEST_SKIP() << "the peak memory cannot be reset and read here (/proc/self/clear_refs)";
    long before = PeakMemoryKb();
    TextureRef tex;
    ASSERT_EQ(Load(path, tex), D3D_OK) << D3DX.LastError();
    EXPECT_EQ(tex->Pixels()[0], 0x80808080u);
    EXPECT_LT(PeakMemoryKb() - before, 16 * 1024);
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
