// Reading font.dat and building the glyph quads; loading the font image.
#include "support/GraphicsTestSupport.h"
#include "support/PngChunks.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// Checks how font.dat and font.png become the global Font, and what is raised when either cannot
// be used. Tests write a file into a fresh fixture directory, run LoadFontData or LoadFontTexture,
// then read Font or the caught VbError. The application path has to point at that directory before
// a load, and the image tests also need a device, created with MakeDevice. Font outlives a single
// load, so tests that load repeatedly clear it, or its texture, where a leftover value could pass
// for a new one. The last test uses no fixture and compares the text colours with fixed values.
class FontDataTest : public rt::GraphicsTest {
  protected:
    // The base SetUp has to run first: it clears the test application path, so a path set before
    // it would be lost.
    void SetUp() override {
        rt::GraphicsTest::SetUp();
        SetTestAppPath(dir_.Root());
    }
    // Writes a complete font.dat and parses it into Font. A VbError passes through to the test, so
    // this suits headers that are expected to load.
    void Load(const rt::FontHeader& h, uint8_t glyphFill = 0) {
        rt::WriteBytes(dir_.File("font.dat"), rt::FontBytes(h, glyphFill));
        LoadFontData();
    }
    // The error LoadFontData raises for the current font.dat.
    VbError LoadError() {
        // Only a VbError is turned into a result; any other exception still fails the test. Number
        // 0 stands for a load that succeeded, which the checks for a specific error then report as
        // a mismatch.
        try {
            LoadFontData();
        } catch (const VbError& e) {
            return e;
        }
        return VbError(0, "no error");
    }
    // Built anew for each test and deleted with its contents afterwards, so each test starts
    // without font.dat or font.png.
    rt::FixtureDir dir_;
};

// The corners are in strip order: top left, top right, bottom left, bottom right. Positions start
// at 0,0 and span one cell in pixels, while U and V are fractions of the image. Exact float
// comparison works because the expected fractions, such as 0.0625 and 0.1875, are exact in binary.
void ExpectGlyph(const GlyphQuad& g, float u0, float v0, float u1, float v1, float w = 16,
                 float h = 16) {
    const float xy[4][2] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
    const float uv[4][2] = {{u0, v0}, {u1, v0}, {u0, v1}, {u1, v1}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(g.V[i].X, xy[i][0]) << "vertex " << i;
        EXPECT_EQ(g.V[i].Y, xy[i][1]) << "vertex " << i;
        EXPECT_EQ(g.V[i].Z, 0.0f);
        EXPECT_EQ(g.V[i].Rhw, 1.0f);
        EXPECT_EQ(g.V[i].Colour, 0xFF000000u);
        EXPECT_EQ(g.V[i].U, uv[i][0]) << "vertex " << i;
        EXPECT_EQ(g.V[i].V, uv[i][1]) << "vertex " << i;
    }
}

TEST_F(FontDataTest, HeaderGivesTheGridAndEveryGlyphQuad) {
    rt::FontHeader h;
    // Differs from the default width of 8, so the check below proves the value came from the file.
    h.CharWidth = 9;
    Load(h);
    EXPECT_EQ(Font.ImageWidth, 256);
    EXPECT_EQ(Font.CellHeight, 16);
    EXPECT_EQ(Font.FirstChar, 32);
    EXPECT_EQ(Font.CharWidth[200], 9);
    EXPECT_EQ(Font.Columns, 16);
    EXPECT_EQ(Font.StepU, 0.0625f);
    EXPECT_EQ(Font.StepV, 0.0625f);
    // The line height is the cell height less 4: 16 - 4 = 12.
    EXPECT_EQ(Font.LineHeight, 12);
    ExpectGlyph(Font.Glyphs[65], 0.0625f, 0.125f, 0.125f, 0.1875f); // cell 33: row 2, column 1
    // Codes below FirstChar still get a quad. Division truncates toward zero, so cell -1 has row
    // -1 / 16 = 0 and column -1, which puts U below 0.
    ExpectGlyph(Font.Glyphs[31], -0.0625f, 0, 0, 0.0625f);          // cell -1: column -1
    ExpectGlyph(Font.Glyphs[0], 0, -0.125f, 0.0625f, -0.0625f);     // cell -32: row -2
}

TEST_F(FontDataTest, CellsNeedNotBeSquare) {
    rt::FontHeader h;
    h.ImageHeight = 128;
    h.CellHeight = 24;
    Load(h);
    EXPECT_EQ(Font.Columns, 16);
    EXPECT_EQ(Font.StepU, 0.0625f);
    // 24 / 128 = 0.1875, so row 2 starts at V = 0.375.
    EXPECT_EQ(Font.StepV, 0.1875f);
    EXPECT_EQ(Font.LineHeight, 20);
    ExpectGlyph(Font.Glyphs[65], 0.0625f, 0.375f, 0.125f, 0.5625f, 16, 24); // row 2, column 1
}

TEST_F(FontDataTest, ColumnsAreTruncated) {
    rt::FontHeader h;
    h.ImageWidth = 250;
    Load(h);
    // 250 / 16 = 15.625, and only the 15 whole cells count. StepU still divides by the full width
    // of 250, not by 15 cells.
    EXPECT_EQ(Font.Columns, 15);
    EXPECT_EQ(Font.StepU, static_cast<float>(16.0 / 250.0));
    // Code 47 is cell 15: the first of the second row.
    EXPECT_EQ(Font.Glyphs[47].V[0].U, 0.0f);
    EXPECT_EQ(Font.Glyphs[47].V[0].V, 0.0625f);
}

TEST_F(FontDataTest, GlyphAreaContentsMakeNoDifference) {
    rt::FontHeader h;
    Load(h, 0x00);
    BitmapFont zeros = Font;
    Font = BitmapFont{};
    Load(h, 0xFF); // every stored float a NaN
    // Compares the bits, so even a difference that float equality would hide, such as -0 against
    // 0, shows up.
    EXPECT_EQ(std::memcmp(&zeros.Glyphs, &Font.Glyphs, sizeof Font.Glyphs), 0);
    EXPECT_EQ(zeros.CharWidth, Font.CharWidth);
    EXPECT_EQ(zeros.Columns, Font.Columns);

    // A file that ends after the header builds the same font; CharWidth past the end is 0.
    std::vector<uint8_t> bytes = rt::FontBytes(h);
    // 273 bytes are four 4-byte sizes, FirstChar and 256 widths: 16 + 1 + 256.
    bytes.resize(273);
    rt::WriteBytes(dir_.File("font.dat"), bytes);
    Font = BitmapFont{};
    LoadFontData();
    EXPECT_EQ(std::memcmp(&zeros.Glyphs, &Font.Glyphs, sizeof Font.Glyphs), 0);
    // Keeps the 17 bytes before the widths and the first 100 widths, so code 99 is the last one
    // read from the file.
    bytes.resize(17 + 100);
    rt::WriteBytes(dir_.File("font.dat"), bytes);
    Font = BitmapFont{};
    LoadFontData();
    EXPECT_EQ(Font.CharWidth[99], 8);
    EXPECT_EQ(Font.CharWidth[100], 0);
    EXPECT_EQ(Font.LineHeight, 12);
}

// The two heights are the ends of the accepted range: 4 - 4 = 0 and 259 - 4 = 255. One step
// outside, 3 gives -1 and 260 gives 256, and both overflow in the next test.
TEST_F(FontDataTest, LineHeightFourBelowTheCell) {
    rt::FontHeader h;
    h.CellHeight = 4;
    Load(h);
    EXPECT_EQ(Font.LineHeight, 0);
    h.CellHeight = 259;
    Load(h);
    EXPECT_EQ(Font.LineHeight, 255);
}

// The expected number also fixes the order of the calculations. 40000 / 1 columns exceed 32767 and
// overflow, while 10 / 16 truncates to 0 columns, which then fails as a divisor. In the last case
// both the line height and the column count would fail, and the overflow shows that the line
// height comes first.
TEST_F(FontDataTest, BadHeaderValuesEndStartUpWithTheFirstFailingStep) {
    struct Case {
        const char* What;
        int32_t ImageWidth, ImageHeight, CellWidth, CellHeight;
        int32_t Number;
    } cases[] = {
        {"cell height 3", 256, 256, 16, 3, ErrOverflow},
        {"cell height 260", 256, 256, 16, 260, ErrOverflow},
        {"cell width 0", 256, 256, 0, 16, ErrDivisionByZero},
        {"columns beyond 16 bits", 40000, 256, 1, 16, ErrOverflow},
        {"image width 0", 0, 256, 16, 16, ErrDivisionByZero},
        {"image narrower than a cell", 10, 256, 16, 16, ErrDivisionByZero},
        {"image height 0", 256, 0, 16, 16, ErrDivisionByZero},
        {"height 3 and width 0: the line height fails first", 256, 256, 0, 3, ErrOverflow},
    };
    for (const Case& c : cases) {
        rt::FontHeader h;
        h.ImageWidth = c.ImageWidth;
        h.ImageHeight = c.ImageHeight;
        h.CellWidth = c.CellWidth;
        h.CellHeight = c.CellHeight;
        rt::WriteBytes(dir_.File("font.dat"), rt::FontBytes(h));
        VbError e = LoadError();
        EXPECT_EQ(e.Number, c.Number) << c.What << ": " << e.Description;
        EXPECT_EQ(e.File, dir_.File("font.dat")) << c.What;
    }
}

// The values stay zero, so the line height overflows; the message says why.
TEST_F(FontDataTest, MissingEmptyOrTinyFileIsAnOverflowThatSaysWhy) {
    // Nothing has been written yet, so the cell height is 0 and the line height would be -4.
    VbError missing = LoadError();
    EXPECT_EQ(missing.Number, ErrOverflow);
    EXPECT_EQ(missing.File, dir_.File("font.dat"));
    EXPECT_NE(missing.Description.find("could not be read: No such file or directory"),
              std::string::npos)
        << missing.Description;
    std::filesystem::create_directory(dir_.File("font.dat"));
    VbError directory = LoadError();
    EXPECT_EQ(directory.Number, ErrOverflow);
    EXPECT_NE(directory.Description.find("not a regular file"), std::string::npos)
        << directory.Description;
    // The directory has to go before a regular file can be written under the same name.
    std::filesystem::remove(dir_.File("font.dat"));
    // Neither content fills even the first 4-byte size. The message has to give the actual byte
    // count, 0 or 2.
    for (std::string content : {std::string(), std::string("xy")}) {
        rt::WriteBytes(dir_.File("font.dat"), std::vector<uint8_t>(content.begin(), content.end()));
        VbError e = LoadError();
        EXPECT_EQ(e.Number, ErrOverflow) << '"' << content << '"';
        std::string holds = "holds " + std::to_string(content.size()) + " bytes";
        EXPECT_NE(e.Description.find(holds), std::string::npos) << e.Description;
    }
}

TEST_F(FontDataTest, FontImageLoadsUnlessTheDeviceIsUnusable) {
    rt::MakeDevice();
    // Missing image: an error that names the file.
    try {
        LoadFontTexture();
        FAIL() << "no error";
    } catch (const VbError& e) {
        // A failed HRESULT is negative as a signed number, unlike the overflow and division errors
        // of font.dat.
        EXPECT_LT(e.Number, 0);
        EXPECT_EQ(e.File, dir_.File("font.png"));
        EXPECT_NE(e.Description.find("No such file or directory"), std::string::npos)
            << e.Description;
    }
    EXPECT_EQ(Font.Texture, nullptr);

    // Not usable: skipped without a word, even with the image missing.
    rt::Rec().Level = D3DERR_DEVICELOST;
    EXPECT_NO_THROW(LoadFontTexture());
    EXPECT_EQ(Font.Texture, nullptr);
    rt::Rec().Level = D3D_OK;

    // Scaled to 256 x 256 whatever its own size.
    rt::WriteSolidPng(dir_.File("font.png"), 64, 32, 0xFFFFFFFF);
    LoadFontTexture();
    ASSERT_NE(Font.Texture, nullptr);
    EXPECT_EQ(Font.Texture->Width(), 256);
    EXPECT_EQ(Font.Texture->Height(), 256);
    EXPECT_EQ(Font.Texture->Pool(), D3DPOOL_MANAGED); // survives a device reset
}

TEST_F(FontDataTest, FontImageKeysOutOnlyOpaqueBlack) {
    rt::MakeDevice();
    // Columns of 256 x 256 pixels cycle through black at several alphas and
    // colours near black: only 0xFF000000 becomes transparent.
    const uint32_t colours[] = {0xFF000000, 0x80000000, 0x00000000, 0xFE000000,
                                0xFF000001, 0xFF010000, 0xFFFFFFFF, 0x01000000};
    const size_t n = std::size(colours);
    // Same size as the texture, so no scaling blends neighbouring columns and each texel can be
    // compared exactly.
    std::vector<uint32_t> image(256 * 256);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = colours[i % 256 % n];
    rt::WritePng(dir_.File("font.png"), 256, 256, image);
    LoadFontTexture();
    ASSERT_NE(Font.Texture, nullptr);
    ASSERT_EQ(Font.Texture->Width(), 256);
    // The first 8 columns hold each colour once, checked in the top and bottom rows. Only column 0
    // is expected to change; black with alpha 0xFE or 0x01 keeps its value.
    for (size_t x = 0; x < n; ++x)
        for (size_t y : {0, 255})
            EXPECT_EQ(Font.Texture->Pixels()[y * 256 + x], x == 0 ? 0u : colours[x])
                << std::hex << "colour " << colours[x];
}

// A font image with a fault libpng reads past loads like the clean image.
TEST_F(FontDataTest, FontImageWithAChunkLibpngOnlyWarnsAboutLoads) {
    rt::MakeDevice();
    const std::string path = dir_.File("font.png");
    rt::WriteSolidPng(path, 16, 16, 0xFF336699);
    std::ifstream in(path, std::ios::binary);
    std::string clean((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The signature takes 8 bytes and the IHDR chunk 25: length 4, type 4, data 13, CRC 4. The
    // closing IEND has no data, so it is the last 12 bytes.
    const size_t afterHeader = 8 + 25, endChunk = clean.size() - 12;
    ASSERT_EQ(clean.substr(endChunk + 4, 4), "IEND");
    // Both chunks carry a correct CRC and are wrong only in length: pHYs should hold 9 bytes and
    // gets 8, IEND should be empty and gets 4.
    const std::string edited[] = {
        clean.substr(0, afterHeader) + pngchunks::Chunk("pHYs", std::string(8, '\1')) +
            clean.substr(afterHeader),
        clean.substr(0, endChunk) + pngchunks::Chunk("IEND", "abcd"),
    };
    for (const std::string& file : edited) {
        rt::WriteBytes(path, std::vector<uint8_t>(file.begin(), file.end()));
        // Cleared so that the texture checked below cannot be the one from the previous file.
        Font.Texture = nullptr;
        ASSERT_NO_THROW(LoadFontTexture());
        ASSERT_NE(Font.Texture, nullptr);
        EXPECT_EQ(Font.Texture->Pixels()[0], 0xFF336699u);
        // A single colour stays the same when 16 x 16 is scaled up, so the last texel shows that
        // the image was read to its end.
        EXPECT_EQ(Font.Texture->Pixels()[256 * 256 - 1], 0xFF336699u);
    }
}

TEST(TextColours, FifteenOpaqueColoursEndingInWhite) {
    InitColours();
    const uint32_t want[] = {0xFF000000, 0xFF256BD4, 0xFF25793A, 0xFF25CAD4, 0xFFD42525,
                             0xFFD225D4, 0xFF6A3778, 0xFF777777, 0xFF303030, 0xFF2A7AD5,
                             0xFF3ED52A, 0xFF2ACBCB, 0xFFCB2AC9, 0xFFE2E240, 0xFFFFFFFF};
    // Copies the current values, so InitColours has to run before this. The order matches want,
    // and a failure names the colour counting from 1.
    const uint32_t got[] = {Black,      Blue,      Green,        Cyan,     Red,
                            Magenta,    Purple,    Grey,         DarkGrey, LightBlue,
                            LightGreen, LightCyan, LightMagenta, Yellow,   White};
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(got[i], want[i]) << "colour " << i + 1;
}

} // namespace
