// The sprite quad: vertices, colours, defaults, rotation and the per-step failure rule.
#include "pfD3D8Testing.h"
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
        size_t before = rt::Rec().Calls.size();
        DrawSprite(a.TextureId, a.X, a.Y, a.SrcX, a.SrcY, a.Width, a.Height, a.SrcWidth,
                   a.SrcHeight, a.TexWidth, a.TexHeight, a.Colour0, a.Colour1, a.Colour2, a.Colour3,
                   a.Shadow, a.Angle, a.Alpha, a.Red, a.Green, a.Blue);
        for (size_t i = before; i < rt::Rec().Calls.size(); ++i) {
            const D3DCall& c = rt::Rec().Calls[i];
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

// The sprite form reaches one texel past its source; the shadow form leans
// its top edge right by a fifth of the width and up by a fifth of the height,
// its right-hand U following the destination width, in translucent black.
TEST_F(DrawSpriteTest, CornersOfBothForms) {
    const float edge = 65.0f / 64;
    struct Case {
        const char* What;
        void (*Arrange)(SpriteArgs&);
        float Corners[4][4]; // X, Y, U, V of vertices 0 to 3
    } cases[] = {
        {"sprite, 64 x 64",
         [](SpriteArgs&) {},
         {{100, 100, 0, 0}, {164, 100, edge, 0}, {100, 164, 0, edge}, {164, 164, edge, edge}}},
        {"sprite, part of a wider image, scaled",
         [](SpriteArgs& a) {
             a.X = 10;
             a.Y = 20;
             a.SrcX = a.SrcY = 8;
             a.Width = 32;
             a.Height = 12;
             a.SrcWidth = 16;
             a.SrcHeight = 8;
             a.TexHeight = 32;
         },
         {{10, 20, 0.125f, 0.25f},
          {42, 20, 25.0f / 64, 0.25f},
          {10, 32, 0.125f, 17.0f / 32},
          {42, 32, 25.0f / 64, 17.0f / 32}}},
        {"shadow, 64 x 64",
         [](SpriteArgs& a) {
             a.Shadow = 1;
             a.Alpha = 128; // ignored in shadow form, like the corner colours
         },
         {{112.8f, 87.2f, 0, 0}, {176.8f, 87.2f, 1, 0}, {100, 164, 0, 1}, {164, 164, 1, 1}}},
        {"shadow narrower than its source",
         [](SpriteArgs& a) {
             a.Shadow = 1;
             a.Width = 32;
         },
         {{106.4f, 87.2f, 0, 0},
          {static_cast<float>(static_cast<double>(106.4f) + 32), 87.2f, 0.5f, 0},
          {100, 164, 0, 1},
          {132, 164, 0.5f, 1}}},
        {"shadow, 40 x 20 from part of a wider image",
         [](SpriteArgs& a) {
             a.Shadow = 2;
             a.SrcX = a.SrcY = 8;
             a.Width = 40;
             a.Height = 20;
             a.SrcWidth = 20;
             a.SrcHeight = 10;
             a.TexHeight = 32;
         },
         {{108, 96, 0.125f, 0.25f},
          {148, 96, 0.75f, 0.25f},
          {100, 120, 0.125f, 0.5625f},
          {140, 120, 0.75f, 0.5625f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        SpriteArgs a;
        c.Arrange(a);
        Quad q = MustDraw(a);
        // Alpha 255: the four corner colours, red, green and blue ignored.
        const uint32_t colours[4] = {a.Colour0, a.Colour1, a.Colour2, a.Colour3};
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(testing::Message() << "vertex " << i);
            ExpectCorner(q[i], c.Corners[i][0], c.Corners[i][1], c.Corners[i][2], c.Corners[i][3]);
            EXPECT_EQ(q[i].Colour, a.Shadow ? 0x37000000u : colours[i]);
        }
    }
}

// Corners after a turn, worked out by hand: a quarter turn clockwise takes
// the offset (dx, dy) from the centre to (-dy, dx), a half turn to (-dx, -dy).
TEST_F(DrawSpriteTest, TurnsAreClockwiseAboutTheTrueCentre) {
    struct Case {
        int32_t X, Y, Width, Height;
        float Angle;
        float Corners[4][2];
    } cases[] = {
        {100, 100, 64, 64, 90, {{164, 100}, {164, 164}, {100, 100}, {100, 164}}},
        // Centre (132.5, 72.5): odd sizes turn about a half pixel.
        {101, 57, 63, 31, 90, {{148, 41}, {148, 104}, {117, 41}, {117, 104}}},
        {101, 57, 63, 31, 180, {{164, 88}, {101, 88}, {164, 57}, {101, 57}}},
        {101, 57, 63, 31, 270, {{117, 104}, {117, 41}, {148, 104}, {148, 41}}},
        {101, 57, 63, 31, -90, {{117, 104}, {117, 41}, {148, 104}, {148, 41}}},
        // Centre (208.5, 154.5).
        {200, 150, 17, 9, 90, {{213, 146}, {213, 163}, {204, 146}, {204, 163}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Width << " x " << c.Height << " by " << c.Angle);
        SpriteArgs a;
        a.X = c.X;
        a.Y = c.Y;
        a.Width = a.SrcWidth = c.Width;
        a.Height = a.SrcHeight = c.Height;
        a.Angle = c.Angle;
        Quad q = MustDraw(a);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(q[i].X, c.Corners[i][0], 1e-4) << "vertex " << i;
            EXPECT_NEAR(q[i].Y, c.Corners[i][1], 1e-4) << "vertex " << i;
            EXPECT_EQ(q[i].Z, 0.0f);
        }
        // Texture coordinates stay with their corners.
        EXPECT_EQ(q[1].U, static_cast<float>((c.Width + 1) / 64.0));
        EXPECT_EQ(q[2].V, static_cast<float>((c.Height + 1) / 64.0));
    }
}

// The turn in the types it is made in: R is the angle times the 32-bit float
// 0.017453292, formed in double and stored as a float; the centre is a float
// with its half pixel; sine and cosine are taken in double of R and stored as
// floats; each new coordinate is formed in double from those floats.
std::array<std::array<float, 2>, 4> TurnedCorners(int32_t x, int32_t y, int32_t w, int32_t h,
                                                  float angle) {
    const float factor = 0.017453292f;
    const float r = static_cast<float>(static_cast<double>(angle) * static_cast<double>(factor));
    const float cx = static_cast<float>(x + w / 2.0);
    const float cy = static_cast<float>(y + h / 2.0);
    const float sine = static_cast<float>(std::sin(static_cast<double>(r)));
    const float cosine = static_cast<float>(std::cos(static_cast<double>(r)));
    const double corners[4][2] = {{1.0 * x, 1.0 * y},
                                  {1.0 * x + w, 1.0 * y},
                                  {1.0 * x, 1.0 * y + h},
                                  {1.0 * x + w, 1.0 * y + h}};
    std::array<std::array<float, 2>, 4> out{};
    for (int i = 0; i < 4; ++i) {
        double dx = corners[i][0] - cx, dy = corners[i][1] - cy;
        out[i][0] = static_cast<float>(cx + dx * cosine - dy * sine);
        out[i][1] = static_cast<float>(cy + dy * cosine + dx * sine);
    }
    return out;
}

TEST_F(DrawSpriteTest, TurnedCornersAreExactInTheirTypes) {
    struct Case {
        int32_t X, Y, Width, Height;
    } sprites[] = {{101, 57, 63, 31}, {200, 150, 17, 9}, {10, 20, 33, 65}};
    // 22 and 45 degrees are among the angles where a float sine or a double
    // factor would land on a neighbouring float.
    const float angles[] = {22, 45, 95, 123.5f, -30, 400};
    for (const Case& c : sprites) {
        for (float angle : angles) {
            SCOPED_TRACE(testing::Message() << c.Width << " x " << c.Height << " by " << angle);
            SpriteArgs a;
            a.X = c.X;
            a.Y = c.Y;
            a.Width = a.SrcWidth = c.Width;
            a.Height = a.SrcHeight = c.Height;
            a.Angle = angle;
            Quad q = MustDraw(a);
            auto want = TurnedCorners(c.X, c.Y, c.Width, c.Height, angle);
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(q[i].X, want[i][0]) << "vertex " << i;
                EXPECT_EQ(q[i].Y, want[i][1]) << "vertex " << i;
            }
        }
    }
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
    struct Case {
        int32_t Alpha, Red, Green, Blue;
        uint32_t Colour;
    } cases[] = {{128, 255, 0, 0, 0x80FF0000}, {1, 0x12, 0x34, 0x56, 0x01123456}};
    for (const Case& c : cases) {
        SpriteArgs a;
        a.Alpha = c.Alpha;
        a.Red = c.Red;
        a.Green = c.Green;
        a.Blue = c.Blue;
        Quad q = MustDraw(a);
        for (const TLVertex& v : q)
            EXPECT_EQ(v.Colour, c.Colour) << std::hex << c.Colour;
    }
}

// Each failing step is skipped on its own, its target keeps its value, and
// the rest of the quad is still drawn. Entry 2, where a case registers it, is
// an image file that does not exist.
TEST_F(DrawSpriteTest, EachFailingStepIsSkippedAlone) {
    const float edge = 65.0f / 64; // one texel past a 64-pixel source
    const float big = 2147483648.0f;
    struct Case {
        const char* What;
        void (*Arrange)(SpriteArgs&);
        float Corners[4][4]; // X, Y, U, V of vertices 0 to 3
        bool Colours;        // the four corner colours; otherwise transparent black
        int32_t TexWidth, TexHeight, Current, Binds;
        int32_t LastUsedEntry, LastUsed;
    } cases[] = {
        {"image that cannot be loaded: no binding, sizes 0, every division by 0 left at 0",
         [](SpriteArgs& a) {
             AddTexture("/nonexistent/missing.png");
             a.TextureId = 2;
             a.TexWidth = a.Width = a.SrcWidth = -1;
         },
         {{100, 100, 0, 0}, {100, 100, 0, 0}, {100, 100, 0, 0}, {100, 100, 0, 0}},
         true,
         0,
         0,
         0,
         0,
         2,
         777},
        {"zero TexWidth: every U stays 0",
         [](SpriteArgs& a) {
             a.SrcX = 8;
             a.TexWidth = 0;
         },
         {{100, 100, 0, 0}, {164, 100, 0, 0}, {100, 164, 0, edge}, {164, 164, 0, edge}},
         true,
         0,
         64,
         1,
         1,
         1,
         777},
        {"id beyond the list: the last entry is bound, the -1 sizes stay",
         [](SpriteArgs& a) {
             a.TextureId = 6;
             a.TexWidth = a.TexHeight = a.Width = a.Height = -1;
         },
         {{100, 100, 0, 0}, {99, 100, -65, 0}, {100, 99, 0, -65}, {99, 99, -65, -65}},
         true,
         -1,
         -1,
         1,
         1,
         1,
         0},
        {"negative id: entry 0 is bound, the defaults and LastUsed fail",
         [](SpriteArgs& a) {
             a.TextureId = -5;
             a.TexWidth = -1;
         },
         {{100, 100, 0, 0}, {164, 100, -65, 0}, {100, 164, 0, edge}, {164, 164, -65, edge}},
         true,
         -1,
         64,
         0,
         1,
         0,
         0},
        {"colour channel beyond 16 bits",
         [](SpriteArgs& a) {
             a.Alpha = 128;
             a.Green = 40000;
         },
         {{100, 100, 0, 0}, {164, 100, edge, 0}, {100, 164, 0, edge}, {164, 164, edge, edge}},
         false,
         64,
         64,
         1,
         1,
         1,
         777},
        {"X + Width overflows",
         [](SpriteArgs& a) {
             a.X = std::numeric_limits<int32_t>::max();
             a.Width = 1;
         },
         {{big, 100, 0, 0}, {0, 100, edge, 0}, {big, 164, 0, edge}, {0, 164, edge, edge}},
         true,
         64,
         64,
         1,
         1,
         1,
         777},
        {"failing draw",
         [](SpriteArgs&) { rt::Rec().FailingOps.insert(D3DOp::DrawPrimitiveUP); },
         {{100, 100, 0, 0}, {164, 100, edge, 0}, {100, 164, 0, edge}, {164, 164, edge, edge}},
         true,
         64,
         64,
         1,
         1,
         1,
         777},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        SetUp(); // a fresh list and device for each case
        SetTestTickCount(777);
        rt::Rec().Calls.clear();
        SpriteArgs a;
        c.Arrange(a);
        Quad q = MustDraw(a);
        const uint32_t colours[4] = {a.Colour0, a.Colour1, a.Colour2, a.Colour3};
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(testing::Message() << "vertex " << i);
            ExpectCorner(q[i], c.Corners[i][0], c.Corners[i][1], c.Corners[i][2], c.Corners[i][3]);
            EXPECT_EQ(q[i].Colour, c.Colours ? colours[i] : 0u);
        }
        EXPECT_EQ(a.TexWidth, c.TexWidth);
        EXPECT_EQ(a.TexHeight, c.TexHeight);
        EXPECT_EQ(CurrentTexture, c.Current);
        EXPECT_EQ(rt::CallsOf(D3DOp::SetTexture).size(), static_cast<size_t>(c.Binds));
        EXPECT_EQ(Textures(c.LastUsedEntry).LastUsed, c.LastUsed);
        if (c.LastUsedEntry != 1) {
            EXPECT_EQ(Textures(1).LastUsed, 0);
        }
    }
}

TEST_F(DrawSpriteTest, AFailedLoadIsTriedAgainAtTheNextDraw) {
    rt::FixtureDir dir;
    int32_t id = AddTexture(dir.File("late.png"));
    SpriteArgs a;
    a.TextureId = id;
    MustDraw(a);
    EXPECT_EQ(Textures(id).Loaded, VbFalse);
    rt::WriteSolidPng(dir.File("late.png"), 8, 8, 0xFFFFFFFF);
    SpriteArgs again;
    again.TextureId = id;
    MustDraw(again);
    EXPECT_EQ(Textures(id).Loaded, VbTrue);
    EXPECT_EQ(Textures(id).Width, 8);
    EXPECT_EQ(CurrentTexture, id);
}

} // namespace
