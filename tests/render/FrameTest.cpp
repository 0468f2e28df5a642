// One frame: what is drawn in each phase, in which order, and what reaches
// the back buffer.
#include "pfD3D8Testing.h"
#include "support/GraphicsTestSupport.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Images of distinct sizes, so each draw shows which one it used.
const int32_t ImageSize[8][2] = {{0, 0}, {128, 64}, {4, 8},  {2, 2},
                                 {1, 1}, {128, 64}, {6, 10}, {256, 60}};

class FrameTest : public rt::GraphicsTest {
  protected:
    void SetUp() override {
        rt::GraphicsTest::SetUp();
        for (int n = 1; n <= 7; ++n)
            rt::WriteSolidPng(dir_.File(std::to_string(n) + ".png"), ImageSize[n][0],
                              ImageSize[n][1], 0xFFFFFFFF);
        rt::WriteFixtureFont(dir_);
    }
    void Start() {
        SetTestAppPath(dir_.Root());
        InitD3D();
        rt::Rec().Recording = true;
        rt::Rec().Calls.clear();
    }
    std::vector<D3DCall> Draws() const { return rt::CallsOf(D3DOp::DrawPrimitiveUP); }
    // The graphic number whose texture a draw used; 0 for the font, -1 for none known.
    int GraphicOf(const D3DCall& c) const {
        if (c.Texture != nullptr && c.Texture == Font.Texture.get())
            return 0;
        for (int n = 1; n <= GraphicCount; ++n)
            if (c.Texture != nullptr && c.Texture == Textures(GraphicIds(n)).Texture.get())
                return n;
        return -1;
    }
    void ExpectSprite(const D3DCall& c, int graphic, float x, float y, float w, float h) {
        EXPECT_EQ(GraphicOf(c), graphic);
        EXPECT_EQ(c.Vertices[0].X, x);
        EXPECT_EQ(c.Vertices[0].Y, y);
        EXPECT_EQ(c.Vertices[3].X, x + w);
        EXPECT_EQ(c.Vertices[3].Y, y + h);
        for (const TLVertex& v : c.Vertices)
            EXPECT_EQ(v.Colour, 0xFFFFFFFFu);
    }
    // The glyph draws of one text: their left edges, all at one top.
    void ExpectText(const std::vector<D3DCall>& d, size_t from, const std::string& text, float x,
                    float y) {
        ASSERT_LE(from + text.size(), d.size());
        float pen = x;
        for (size_t i = 0; i < text.size(); ++i) {
            const D3DCall& c = d[from + i];
            EXPECT_EQ(GraphicOf(c), 0) << text << " char " << i;
            EXPECT_EQ(c.Vertices[0].X, pen) << text << " char " << i;
            EXPECT_EQ(c.Vertices[0].Y, y) << text << " char " << i;
            EXPECT_EQ(c.Vertices[0].Colour, White);
            pen += Font.CharWidth[static_cast<uint8_t>(text[i])];
        }
    }
    rt::FixtureDir dir_;
};

TEST_F(FrameTest, PlayFrameDrawsStarsShipEnemiesBulletsAndBothTexts) {
    Start();
    TitleScreen = VbFalse;
    Stars(1) = {10, 20, 6, VbTrue, 2};
    Stars(5) = {30, 40, 9, VbTrue, 3};
    Stars(6) = {70, 80, 3, VbFalse, 1};
    Stars(200) = {90, 100, 3, VbTrue, 1};
    Player = {288, 380};
    PlayerFrame = 1;
    Enemies(2) = {50, 60, 0, VbTrue, 1, 1};
    Enemies(3) = {250, 70, 0, VbFalse, 0, 0};
    Enemies(5) = {150, 70, 0, VbTrue, -1, 1};
    Bullets(1) = {300, 300, 1, VbTrue, 5};
    Bullets(2) = {310, 310, 1, VbFalse, 5};
    Bullets(3) = {310, 200, 2, VbTrue, 5};
    Bullets(4) = {320, 200, 3, VbTrue, 5}; // neither player's nor enemy's: not drawn
    Bullets(1000) = {5, 5, 1, VbTrue, 5};
    Score = 12;
    FramesPerSecond = 61;

    RenderFrame();
    std::vector<D3DCall> d = Draws();
    ASSERT_EQ(d.size(), 9u + 9u + 7u);
    ExpectSprite(d[0], 3, 10, 20, 2, 2);
    ExpectSprite(d[1], 3, 30, 40, 3, 3);
    ExpectSprite(d[2], 3, 90, 100, 1, 1);
    ExpectSprite(d[3], 1, 288, 380, 64, 64);
    EXPECT_EQ(d[3].Vertices[0].U, 0.5f); // the right-hand animation frame
    EXPECT_EQ(d[3].Vertices[3].U, 129.0f / 128);
    ExpectSprite(d[4], 5, 50, 60, 64, 64);
    EXPECT_EQ(d[4].Vertices[3].U, 65.0f / 128); // the top-left square
    ExpectSprite(d[5], 5, 150, 70, 64, 64);
    ExpectSprite(d[6], 2, 300, 300, 4, 8);
    ExpectSprite(d[7], 6, 310, 200, 6, 10);
    ExpectSprite(d[8], 2, 5, 5, 4, 8);
    ExpectText(d, 9, "Score: 12", 2, 465);
    ExpectText(d, 18, "FPS: 61", 2, 2);

    std::vector<D3DOp> ops = rt::Ops();
    ops.erase(std::remove_if(
                  ops.begin(), ops.end(),
                  [](D3DOp op) { return op == D3DOp::SetTexture || op == D3DOp::DrawPrimitiveUP; }),
              ops.end());
    EXPECT_EQ(ops, (std::vector<D3DOp>{D3DOp::TestCooperativeLevel, D3DOp::Clear, D3DOp::BeginScene,
                                       D3DOp::EndScene, D3DOp::Present}));
    const D3DCall clear = rt::CallsOf(D3DOp::Clear).at(0);
    EXPECT_EQ(clear.A, D3DCLEAR_TARGET); // target only
    EXPECT_EQ(clear.B, 0u);              // no rectangles
    EXPECT_EQ(clear.C, 0u);              // black
    // Each run of sprites of one image binds it once; every text binds the font.
    EXPECT_EQ(rt::CallsOf(D3DOp::SetTexture).size(), 8u);
}

TEST_F(FrameTest, ImagesAreFoundThroughTheFileNumberTable) {
    Start();
    TitleScreen = VbFalse;
    std::swap(GraphicIds(2), GraphicIds(6)); // graphic 2 now names entry 6
    Bullets(1) = {300, 300, 1, VbTrue, 5};
    RenderFrame();
    std::vector<D3DCall> d = Draws();
    ASSERT_GE(d.size(), 2u);
    ASSERT_NE(Textures(6).Texture, nullptr);
    EXPECT_EQ(d[1].Texture, Textures(6).Texture.get());
    ExpectSprite(d[1], 2, 300, 300, 6, 10); // entry 6's 6 x 10 image
}

TEST_F(FrameTest, TitleFrameShowsTheImageAndTheCentredFinalScore) {
    Start();
    TitleScreen = VbTrue;
    Player = {288, 380};
    Enemies(1).Alive = VbTrue;
    Bullets(1) = {300, 300, 1, VbTrue, 5};

    RenderFrame(); // first start: no final-score line
    std::vector<D3DCall> d = Draws();
    ASSERT_EQ(d.size(), 1u + 6u);
    ExpectSprite(d[0], 7, 192, 210, 256, 60);
    ExpectText(d, 1, "FPS: 0", 2, 2);

    rt::Rec().Calls.clear();
    FinalScore = 7;
    RenderFrame();
    d = Draws();
    ASSERT_EQ(d.size(), 1u + 14u + 6u);
    ExpectText(d, 1, "Final Score: 7", 320 - 56, 270); // 14 characters of 8 pixels
}

TEST_F(FrameTest, FinalScorePositionRoundsHalvesToEven) {
    Start();
    TitleScreen = VbTrue;
    FinalScore = 7;
    struct Case {
        uint8_t SevenWidth;
        float X;
    } cases[] = {{10, 270}, {12, 268}}; // widths 101 and 103
    for (const Case& c : cases) {
        Font.CharWidth.fill(7);
        Font.CharWidth['7'] = c.SevenWidth;
        rt::Rec().Calls.clear();
        RenderFrame();
        EXPECT_EQ(Draws().at(1).Vertices[0].X, c.X);
    }
}

// Discovery stops at the first missing number, so the error names that file,
// whichever image the frame was drawing when it found it missing.
TEST_F(FrameTest, AMissingImageEndsTheFrameWithAnErrorNamingTheFirstGap) {
    struct Case {
        const char* removed;
        const char* named;
    } cases[] = {{"7.png", "image 7 is needed"},
                 {"4.png", "only 1.png to 3.png"},
                 {"1.png", "no images were found"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.removed);
        SetUp(); // a whole set again, then one file gone
        std::filesystem::remove(dir_.File(c.removed));
        Start();
        TitleScreen = VbTrue;
        try {
            RenderFrame();
            ADD_FAILURE() << "no error";
        } catch (const VbError& e) {
            EXPECT_EQ(e.Number, ErrSubscript);
            EXPECT_NE(e.Description.find(c.named), std::string::npos) << e.Description;
            EXPECT_NE(e.Description.find(c.removed), std::string::npos) << e.Description;
            EXPECT_EQ(e.File, dir_.File(c.removed));
        }
    }
}

TEST_F(FrameTest, FailingSceneCallsAreFatal) {
    Start();
    TitleScreen = VbTrue;
    for (D3DOp op : {D3DOp::Clear, D3DOp::BeginScene, D3DOp::EndScene, D3DOp::Present}) {
        rt::Rec().FailingOps = {op};
        try {
            RenderFrame();
            ADD_FAILURE() << testing::PrintToString(op) << ": no error";
        } catch (const VbError& e) {
            EXPECT_EQ(e.Number, D3DERR_INVALIDCALL) << testing::PrintToString(op);
        }
    }
}

// What reaches the back buffer.

uint32_t Pixel(int x, int y) {
    return Device->BackBuffer()[y * Device->BackBufferWidth() + x] & 0x00FFFFFFu;
}

TEST_F(FrameTest, SpritesBlendOverTheClearedBackBuffer) {
    // Image 3 (the star) red with a magenta-keyed corner; image 7 white.
    std::vector<uint32_t> star(4 * 4, 0xFFFF0000);
    star[0] = 0x00FF00FF; // the colour key: transparent black
    rt::WritePng(dir_.File("3.png"), 4, 4, star);
    Start();
    TitleScreen = VbTrue;
    Stars(1) = {400, 40, 3, VbTrue, 3};
    RenderFrame();
    // The title image is white where drawn, the rest is cleared to black.
    EXPECT_EQ(Pixel(200, 220), 0xFFFFFFu) << "title image";
    EXPECT_EQ(Pixel(100, 220), 0x000000u) << "cleared";
    EXPECT_EQ(Pixel(401, 41), 0xFF0000u) << "star";
    EXPECT_EQ(Pixel(400, 40), 0x000000u) << "the star's keyed corner";

    // A sprite at half alpha over the title image.
    int32_t tw = -1, th = -1;
    ASSERT_EQ(Device->BeginScene(), D3D_OK);
    DrawSprite(GraphicIds(7), 300, 220, 0, 0, 20, 20, -1, -1, tw, th, 0, 0, 0, 0, 0, 0.0f, 128, 0,
               255, 0);
    ASSERT_EQ(Device->EndScene(), D3D_OK);
    EXPECT_EQ(Pixel(310, 230), 0x7FFF7Fu) << "green at alpha 128 over white";
}

// The first frame of the real game, compared with the committed picture.
TEST(FirstFrameGolden, TitleScreenMatchesTheCommittedImage) {
    std::string source = VORLANE_SOURCE_DIR;
    std::string graphics = source + "/data/graphics";
    for (const char* f :
         {"1.png", "2.png", "3.png", "4.png", "5.png", "6.png", "7.png", "font.png", "font.dat"})
        if (!RegularFileExists(graphics + "/" + f))
            GTEST_SKIP() << "the game's art is not in " << graphics;
    rt::ResetGraphicsState();
    rt::ResetWorld();
    SetTestAppPath(source);
    InitD3D();
    TitleScreen = VbTrue;
    for (int i = 1; i <= 200; ++i) // just spawned: wholly above the top edge
        Stars(i) = {(i * 37) % 640, -4 - (i * 53) % 197, 3 * (1 + i % 3), VbTrue,
                    static_cast<uint8_t>(1 + i % 3)};
    RenderFrame();

    const int32_t w = Device->BackBufferWidth(), h = Device->BackBufferHeight();
    std::vector<uint32_t> frame(Device->BackBuffer(), Device->BackBuffer() + w * h);
    for (uint32_t& p : frame)
        p |= 0xFF000000u; // X8R8G8B8: the top byte carries nothing
    rt::ResetGraphicsState();
    rt::ResetWorld();

    std::string golden = source + "/tests/render/golden_first_frame.png";
    const char* update = std::getenv("VORLANE_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        rt::WritePng(golden, w, h, frame);
        GTEST_SKIP() << "golden image written to " << golden;
    }
    int32_t gw = 0, gh = 0;
    std::vector<uint32_t> want;
    ASSERT_TRUE(rt::ReadPng(golden, gw, gh, want))
        << golden << " is missing: run with VORLANE_UPDATE_GOLDEN=1 to write it";
    ASSERT_EQ(gw, w);
    ASSERT_EQ(gh, h);
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < frame.size(); ++i)
        if (frame[i] != want[i] && differing++ == 0)
            first = i;
    EXPECT_EQ(differing, 0u) << "first difference at (" << first % static_cast<size_t>(w) << ", "
                             << first / static_cast<size_t>(w) << ")";
}

} // namespace
