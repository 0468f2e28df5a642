// Measuring and drawing text: the pen, CR LF lines and the font binding.
#include "pfD3D8Testing.h"
#include "support/GraphicsTestSupport.h"

#include <cstring>

namespace {

// Checks the results of TextWidth and the device calls RenderText makes, on a windowless device
// whose calls are recorded. SetUp loads a fixture font from a temporary directory and then gives a
// few codes their own advances. The tests draw through Draw, which empties the record first, so
// that what it returns and what the record then holds belong to that one text.
class TextDrawTest : public rt::GraphicsTest {
  protected:
    void SetUp() override {
        rt::GraphicsTest::SetUp();
        // Comes after the base SetUp, which resets the application path.
        SetTestAppPath(dir_.Root());
        rt::WriteFixtureFont(dir_); // 16 x 16 cells, line height 12
        rt::MakeDevice();
        LoadFontTexture();
        LoadFontData();
        // The fixture font gives every code an advance of 8; differing values let a sum or a pen
        // position show which characters were counted.
        Font.CharWidth['A'] = 9;
        Font.CharWidth['B'] = 10;
        Font.CharWidth[10] = 3;
        Font.CharWidth[13] = 4;
        Font.CharWidth[0xC9] = 11; // a code above 127
        SetRenderStates();
        ASSERT_EQ(Device->BeginScene(), D3D_OK); // text is drawn inside the frame's scene
        rt::Rec().Calls.clear();
    }
    std::vector<D3DCall> Draw(const std::string& text, int32_t x, int32_t y,
                              uint32_t colour = 0xFF102030) {
        rt::Rec().Calls.clear();
        RenderText(Font, text, x, y, colour);
        return rt::CallsOf(D3DOp::DrawPrimitiveUP);
    }
    rt::FixtureDir dir_;
};

TEST_F(TextDrawTest, WidthSumsTheAdvanceOfEveryCharacter) {
    EXPECT_EQ(TextWidth(Font, ""), 0);
    EXPECT_EQ(TextWidth(Font, "AB"), 19);
    EXPECT_EQ(TextWidth(Font, "A\r\nB"), 9 + 4 + 3 + 10); // CR and LF measured as characters
    // The literal is split because a hex escape takes in every hex digit that follows, and B is
    // one.
    EXPECT_EQ(TextWidth(Font, "A\xC9"
                              "B"),
              9 + 11 + 10);
    // The sum and the count of characters are both 16-bit.
    Font.CharWidth['W'] = 255;
    Font.CharWidth['0'] = 0;
    // 128 x 255 = 32640 still fits in 16 signed bits; one more W makes 32895, above 32767.
    EXPECT_EQ(TextWidth(Font, std::string(128, 'W')), 32640);
    // Advances of 0 keep the sum small, so the count alone is tested: 32766 + 1 = 32767 characters
    // pass, 32768 overflow.
    EXPECT_EQ(TextWidth(Font, std::string(32766, '0') + "A"), 9);
    for (const std::string& text : {std::string(129, 'W'), std::string(32768, '0')}) {
        try {
            TextWidth(Font, text);
            ADD_FAILURE() << text.size() << " characters: no error";
        } catch (const VbError& e) {
            EXPECT_EQ(e.Number, ErrOverflow);
        }
    }
}

TEST_F(TextDrawTest, QuadsAreCellSizedWhileThePenAdvancesByCharWidth) {
    std::vector<D3DCall> d = Draw("AB", 2, 2);
    ASSERT_EQ(d.size(), 2u);
    // The pen starts at 2 and A moves it by 9 to 11, while each right edge is the left plus the
    // cell width of 16. Neighbouring quads therefore overlap, here by 7 pixels.
    const float left[] = {2, 11}, right[] = {18, 27};
    for (size_t i = 0; i < 2; ++i) {
        const auto& v = d[i].Vertices;
        EXPECT_EQ(v[0].X, left[i]);
        EXPECT_EQ(v[1].X, right[i]);
        EXPECT_EQ(v[2].X, left[i]);
        EXPECT_EQ(v[3].X, right[i]);
        EXPECT_EQ(v[0].Y, 2.0f);
        EXPECT_EQ(v[1].Y, 2.0f);
        EXPECT_EQ(v[2].Y, 18.0f);
        EXPECT_EQ(v[3].Y, 18.0f);
        EXPECT_EQ(d[i].Texture, Font.Texture.get());
        const GlyphQuad& g = Font.Glyphs[static_cast<uint8_t>("AB"[i])];
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(v[k].Colour, 0xFF102030u);
            EXPECT_EQ(v[k].U, g.V[k].U);
            EXPECT_EQ(v[k].V, g.V[k].V);
            EXPECT_EQ(v[k].Rhw, 1.0f);
            EXPECT_EQ(v[k].Z, 0.0f);
        }
    }
    // The font itself is untouched.
    EXPECT_EQ(Font.Glyphs['B'].V[0].X, 0.0f);
    ASSERT_EQ(rt::CallsOf(D3DOp::SetTexture).size(), 1u); // once per text, not per character
    // No list entry has the index -1, so the next SelectTexture of an entry binds it again instead
    // of taking it for current.
    EXPECT_EQ(CurrentTexture, -1);
}

// Each CR LF pair returns the pen to the starting x and adds the line height of 12, so two pairs
// put B at 100 + 24 = 124. The pair itself yields no quad.
TEST_F(TextDrawTest, CrLfBreaksLinesAndEmptyLinesKeepTheirHeight) {
    struct Case {
        std::string Text;
        std::vector<std::pair<float, float>> Corners; // left, top of each glyph
    } cases[] = {
        {"A\r\n\r\nB", {{0, 100}, {0, 124}}},
        {"A\r\nB\r\n", {{0, 100}, {0, 112}}},
        {"AB\r\n", {{0, 100}, {9, 100}}},
        {"A\nB", {{0, 100}, {9, 100}, {12, 100}}}, // lone LF: glyph 10, pen + 3
        {"A\rB", {{0, 100}, {9, 100}, {13, 100}}}, // lone CR: glyph 13, pen + 4
        {"\n\r", {{0, 100}, {3, 100}}},            // LF CR is no line break
        {"A\xC9"
         "B",
         {{0, 100}, {9, 100}, {20, 100}}}, // code 201: its own glyph and advance
    };
    for (const Case& c : cases) {
        std::vector<D3DCall> d = Draw(c.Text, 0, 100);
        ASSERT_EQ(d.size(), c.Corners.size()) << c.Text;
        for (size_t i = 0; i < d.size(); ++i) {
            EXPECT_EQ(d[i].Vertices[0].X, c.Corners[i].first) << c.Text << " glyph " << i;
            EXPECT_EQ(d[i].Vertices[0].Y, c.Corners[i].second) << c.Text << " glyph " << i;
        }
    }
    // Positions alone do not tell which glyph was drawn; the texture coordinates do.
    std::vector<D3DCall> lf = Draw("A\nB", 0, 100);
    EXPECT_EQ(lf[1].Vertices[0].U, Font.Glyphs[10].V[0].U);
    std::vector<D3DCall> high = Draw("\xC9", 0, 100);
    ASSERT_EQ(high.size(), 1u);
    EXPECT_EQ(high[0].Vertices[3].U, Font.Glyphs[0xC9].V[3].U);
    EXPECT_EQ(high[0].Vertices[3].V, Font.Glyphs[0xC9].V[3].V);
}

TEST_F(TextDrawTest, EmptyTextTouchesNothingButCrLfAloneBindsTheFont) {
    // A value other than the -1 that drawing leaves, so a change would show.
    CurrentTexture = 4;
    EXPECT_TRUE(Draw("", 0, 0).empty());
    EXPECT_TRUE(rt::Rec().Calls.empty());
    EXPECT_EQ(CurrentTexture, 4);

    // The font is bound once for any non-empty text, even when no quad follows.
    EXPECT_TRUE(Draw("\r\n", 0, 0).empty());
    ASSERT_EQ(rt::CallsOf(D3DOp::SetTexture).size(), 1u);
    EXPECT_EQ(rt::CallsOf(D3DOp::SetTexture)[0].Texture, Font.Texture.get());
    EXPECT_EQ(CurrentTexture, -1);
}

TEST_F(TextDrawTest, PenBeyond16BitsIsAnOverflowAndDeviceFailuresAreFatal) {
    Font.CharWidth['W'] = 255;
    try {
        Draw(std::string(129, 'W'), 0, 0);
        FAIL() << "no error";
    } catch (const VbError& e) {
        EXPECT_EQ(e.Number, ErrOverflow);
    }
    // After 128 characters the pen is at 32640, where the last W is still drawn; only the advance
    // after it, to 32895, overflows. The record is read directly because the exception kept Draw
    // from returning it.
    EXPECT_EQ(rt::CallsOf(D3DOp::DrawPrimitiveUP).size(), 129u); // the last one was drawn first
    for (D3DOp op : {D3DOp::SetTexture, D3DOp::DrawPrimitiveUP}) {
        // The assignment replaces the whole set, so just one operation fails in each pass.
        rt::Rec().FailingOps = {op};
        EXPECT_THROW(RenderText(Font, "A", 0, 0, White), VbError) << testing::PrintToString(op);
    }
}

TEST_F(TextDrawTest, NoFontTextureDrawsUntextured) {
    // Without a texture the quad is still drawn, with null bound.
    Font.Texture.reset();
    std::vector<D3DCall> d = Draw("A", 0, 0);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].Texture, nullptr);
}

} // namespace
