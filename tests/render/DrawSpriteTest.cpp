// The sprite quad: vertices, colours, defaults, rotation and the per-step failure rule.
#include "support/GraphicsTestSupport.h"

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

namespace {

using Quad = std::array<TLVertex, 4>;

struct SpriteArgs {
    int32_t TextureId = 1;
    int32_t X = 100, Y = 100, SrcX = 0, SrcY = 0;
    int32_t Width = 64, Height = 64, SrcWidth = 64, SrcHeight = 64;
    int32_t TexWidth = 64, TexHeight = 64;
    uint32_t Colour0 = 0xFF112233, Colour1 = 0xFF445566, Colour2 = 0xFF778899, Colour3 = 0xFFAABBCC;
    uint8_t Shadow = 0;
    float Angle = 0;
    int32_t Alpha = 255, Red = 1, Green = 2, Blue = 3;
};

class DrawSpriteTest : public rt::GraphicsTest {
  protected:
    void SetUp() override {
        rt::GraphicsTest::SetUp();
        rt::MakeDevice();
        // Entry 1: a 64 x 64 image that counts as loaded; no file needed.
        AddTexture("unused.png");
        Textures(1).Width = 64;
        Textures(1).Height = 64;
        Textures(1).Loaded = VbTrue;
        SetRenderStates();
        ASSERT_EQ(Device->BeginScene(), D3D_OK);
    }
    // Draws and returns the quad handed to the device, if one was drawn.
    std::optional<Quad> Draw(SpriteArgs& a) {
        size_t before = Device->TestCalls.size();
        DrawSprite(a.TextureId, a.X, a.Y, a.SrcX, a.SrcY, a.Width, a.Height, a.SrcWidth,
                   a.SrcHeight, a.TexWidth, a.TexHeight, a.Colour0, a.Colour1, a.Colour2, a.Colour3,
                   a.Shadow, a.Angle, a.Alpha, a.Red, a.Green, a.Blue);
        for (size_t i = before; i < Device->TestCalls.size(); ++i) {
            const D3DRecordedCall& c = Device->TestCalls[i];
            if (c.Op == D3DOp::DrawPrimitiveUP) {
                EXPECT_EQ(c.A, D3DPT_TRIANGLESTRIP);
                EXPECT_EQ(c.B, 2u);
                EXPECT_EQ(c.C, 28u);
                return c.Vertices;
            }
        }
        return std::nullopt;
    }
    Quad MustDraw(SpriteArgs& a) {
        std::optional<Quad> q = Draw(a);
        EXPECT_TRUE(q.has_value()) << "nothing drawn";
        return q.value_or(Quad{});
    }
};

void ExpectCorner(const TLVertex& v, float x, float y, float u, float vv) {
    EXPECT_EQ(v.X, x);
    EXPECT_EQ(v.Y, y);
    EXPECT_EQ(v.U, u);
    EXPECT_EQ(v.V, vv);
    EXPECT_EQ(v.Z, 0.0f);
    EXPECT_EQ(v.Rhw, 1.0f);
}

TEST_F(DrawSpriteTest, SpriteFormReachesOneTexelPastTheSource) {
    SpriteArgs a;
    Quad q = MustDraw(a);
    ExpectCorner(q[0], 100, 100, 0, 0);
    ExpectCorner(q[1], 164, 100, 1.015625f, 0);
    ExpectCorner(q[2], 100, 164, 0, 1.015625f);
    ExpectCorner(q[3], 164, 164, 1.015625f, 1.015625f);
    // Alpha 255: the four corner colours, red/green/blue ignored.
    EXPECT_EQ(q[0].Colour, 0xFF112233u);
    EXPECT_EQ(q[1].Colour, 0xFF445566u);
    EXPECT_EQ(q[2].Colour, 0xFF778899u);
    EXPECT_EQ(q[3].Colour, 0xFFAABBCCu);
}

TEST_F(DrawSpriteTest, ShadowFormLeansRightInTranslucentBlack) {
    SpriteArgs a;
    a.Shadow = 1;
    a.Alpha = 128; // ignored in shadow form, like the corner colours
    Quad q = MustDraw(a);
    ExpectCorner(q[0], 112.8f, 87.2f, 0, 0);
    ExpectCorner(q[1], 176.8f, 87.2f, 1.0f, 0);
    ExpectCorner(q[2], 100, 164, 0, 1.0f);
    ExpectCorner(q[3], 164, 164, 1.0f, 1.0f);
    for (const TLVertex& v : q)
        EXPECT_EQ(v.Colour, 0x37000000u);

    // The right-hand U follows the destination width, not the source width.
    SpriteArgs narrow;
    narrow.Shadow = 1;
    narrow.Width = 32;
    Quad n = MustDraw(narrow);
    EXPECT_EQ(n[1].U, 0.5f);
    EXPECT_EQ(n[3].U, 0.5f);
}

TEST_F(DrawSpriteTest, QuarterTurnIsClockwiseAboutTheCentre) {
    SpriteArgs a;
    a.Angle = 90;
    Quad q = MustDraw(a);
    const float expected[4][2] = {{164, 100}, {164, 164}, {100, 100}, {100, 164}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(q[i].X, expected[i][0]) << "vertex " << i;
        EXPECT_FLOAT_EQ(q[i].Y, expected[i][1]) << "vertex " << i;
        EXPECT_EQ(q[i].Z, 0.0f);
    }
    // Texture coordinates turn with the corners.
    EXPECT_EQ(q[1].U, 1.015625f);
}

TEST_F(DrawSpriteTest, OnlyZeroNanAndExactly360SkipTheTurn) {
    SpriteArgs still;
    Quad unrotated = MustDraw(still);
    struct Case {
        float Angle;
        bool Turned;
    } cases[] = {{360.0f, false}, {-0.0f, false}, {std::numeric_limits<float>::quiet_NaN(), false},
                 {-360.0f, true}, {720.0f, true}, {std::nextafter(360.0f, 400.0f), true}};
    for (const Case& c : cases) {
        SpriteArgs a;
        a.Angle = c.Angle;
        Quad q = MustDraw(a);
        bool identical = true;
        for (int i = 0; i < 4; ++i) {
            identical =
                identical &&
                std::bit_cast<uint32_t>(q[i].X) == std::bit_cast<uint32_t>(unrotated[i].X) &&
                std::bit_cast<uint32_t>(q[i].Y) == std::bit_cast<uint32_t>(unrotated[i].Y);
            // A full turn lands (almost) where it started.
            EXPECT_NEAR(q[i].X, unrotated[i].X, 0.01) << c.Angle;
            EXPECT_NEAR(q[i].Y, unrotated[i].Y, 0.01) << c.Angle;
        }
        EXPECT_EQ(identical, !c.Turned) << "angle " << c.Angle;
    }
}

TEST_F(DrawSpriteTest, MinusOneSizesComeFromTheImageAndTexSizesReachTheCaller) {
    rt::FixtureDir dir;
    rt::WriteSolidPng(dir.File("s.png"), 32, 16, 0xFFFFFFFF);
    int32_t id = AddTexture(dir.File("s.png"));

    SpriteArgs a;
    a.TextureId = id;
    a.TexWidth = -1;
    a.TexHeight = 5; // replaced as well: only TexWidth is tested
    a.Width = -1;
    a.Height = 10; // replaced by the image height
    a.SrcWidth = -1;
    a.SrcHeight = 3;
    Quad q = MustDraw(a);
    EXPECT_EQ(a.TexWidth, 32);
    EXPECT_EQ(a.TexHeight, 16);
    ExpectCorner(q[0], 100, 100, 0, 0);
    ExpectCorner(q[3], 132, 116, 33.0f / 32, 17.0f / 16);
    EXPECT_EQ(Textures(id).Width, 32);
    EXPECT_EQ(Textures(id).Height, 16);

    // Height alone is never defaulted: -1 is used as it stands.
    SpriteArgs b;
    b.TextureId = id;
    b.Width = 20;
    b.Height = -1;
    Quad h = MustDraw(b);
    EXPECT_EQ(h[2].Y, 99.0f);
    EXPECT_EQ(h[1].X, 120.0f);
}

TEST_F(DrawSpriteTest, OtherAlphaGivesOnePackedColour) {
    SpriteArgs a;
    a.Alpha = 128;
    a.Red = 255;
    a.Green = 0;
    a.Blue = 0;
    Quad q = MustDraw(a);
    for (const TLVertex& v : q)
        EXPECT_EQ(v.Colour, 0x80FF0000u);
}

// Each failing step is skipped on its own; the rest of the quad is still drawn.

TEST_F(DrawSpriteTest, FailedLoadSkipsTheBindingAndLeavesSizesZero) {
    rt::FixtureDir dir;
    int32_t id = AddTexture(dir.File("missing.png"));
    SpriteArgs a;
    a.TextureId = id;
    a.TexWidth = -1;
    a.Width = -1;
    a.SrcWidth = -1;
    Quad q = MustDraw(a);
    EXPECT_TRUE(rt::CallsOf(D3DOp::SetTexture).empty());
    EXPECT_EQ(Textures(id).Loaded, VbFalse);
    EXPECT_EQ(CurrentTexture, 0);
    EXPECT_EQ(a.TexWidth, 0);
    EXPECT_EQ(a.TexHeight, 0);
    // Zero sizes: a point-sized quad; every U and V division by 0 leaves 0.
    for (const TLVertex& v : q) {
        EXPECT_EQ(v.X, 100.0f);
        EXPECT_EQ(v.Y, 100.0f);
        EXPECT_EQ(v.U, 0.0f);
        EXPECT_EQ(v.V, 0.0f);
    }
    // The load is tried again at the next draw.
    rt::WriteSolidPng(dir.File("missing.png"), 8, 8, 0xFFFFFFFF);
    SpriteArgs again;
    again.TextureId = id;
    MustDraw(again);
    EXPECT_EQ(Textures(id).Loaded, VbTrue);
    EXPECT_EQ(Textures(id).Width, 8);
}

TEST_F(DrawSpriteTest, ZeroDivisorLeavesThatCoordinateZero) {
    SpriteArgs a;
    a.SrcX = 8;
    a.TexWidth = 0;
    Quad q = MustDraw(a);
    for (const TLVertex& v : q)
        EXPECT_EQ(v.U, 0.0f);
    EXPECT_EQ(q[3].V, 1.015625f);
    EXPECT_EQ(q[3].X, 164.0f);
}

TEST_F(DrawSpriteTest, IdOutOfRangeBindsTheLastEntryButKeepsMinusOneSizes) {
    SetTestTickCount(777);
    SpriteArgs a;
    a.TextureId = 6;
    a.TexWidth = -1;
    a.TexHeight = -1;
    a.Width = -1;
    a.Height = -1;
    Quad q = MustDraw(a);
    ASSERT_EQ(rt::CallsOf(D3DOp::SetTexture).size(), 1u);
    EXPECT_EQ(CurrentTexture, 1);
    EXPECT_EQ(a.TexWidth, -1);
    EXPECT_EQ(q[1].X, 99.0f); // X + (-1)
    EXPECT_EQ(q[2].Y, 99.0f);
    EXPECT_EQ(Textures(1).LastUsed, 0); // the LastUsed step failed too
}

TEST_F(DrawSpriteTest, ColourChannelBeyond16BitsLeavesTransparentBlack) {
    SpriteArgs a;
    a.Alpha = 128;
    a.Green = 40000;
    Quad q = MustDraw(a);
    for (const TLVertex& v : q)
        EXPECT_EQ(v.Colour, 0u);
    EXPECT_EQ(q[3].X, 164.0f);
}

TEST_F(DrawSpriteTest, OverflowingSumLeavesItsFieldZero) {
    SpriteArgs a;
    a.X = std::numeric_limits<int32_t>::max();
    a.Width = 1;
    Quad q = MustDraw(a);
    EXPECT_EQ(q[0].X, 2147483648.0f);
    EXPECT_EQ(q[1].X, 0.0f);
    EXPECT_EQ(q[3].X, 0.0f);
    EXPECT_EQ(q[2].Y, 164.0f);
}

TEST_F(DrawSpriteTest, FailingDrawStillStampsLastUsed) {
    SetTestTickCount(4242);
    Device->TestFailingOps.insert(D3DOp::DrawPrimitiveUP);
    SpriteArgs a;
    EXPECT_NO_THROW(Draw(a));
    EXPECT_EQ(Textures(1).LastUsed, 4242);
}

} // namespace
