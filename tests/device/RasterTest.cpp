// Pixel tests of the device's drawing: coverage, texel mapping, colour and
// blending, rotation and clipping.
#include "pfRaster.h"
#include "support/DeviceTestSupport.h"

#include <cmath>
#include <limits>
#include <vector>

namespace {

using RasterTest = HeadlessDeviceTest;

struct CoverageCase {
    float x0, y0, x1, y1;
    int left, top, right, bottom; // covered columns [left, right), rows [top, bottom)
};

TEST_F(RasterTest, QuadsCoverPixelCentresUnderTheTopLeftRule) {
    const CoverageCase cases[] = {
        {100, 100, 164, 164, 100, 100, 164, 164},
        {100.5f, 100.5f, 110.5f, 104.5f, 101, 101, 111, 105},
        {10.25f, 20.75f, 11.0f, 22.0f, 11, 21, 11, 22}, // narrower than a pixel centre
        {300.0f, 200.0f, 300.9f, 201.0f, 300, 200, 301, 201},
        {164, 164, 100, 100, 100, 100, 164, 164}, // mirrored corners
    };
    Device->SetTexture(0, nullptr);
    for (bool general : {false, true}) {
        for (const CoverageCase& c : cases) {
            SCOPED_TRACE(testing::Message() << "quad " << c.x0 << "," << c.y0 << " - " << c.x1
                                            << "," << c.y1 << (general ? " as triangles" : ""));
            Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
            auto q = Quad(c.x0, c.y0, c.x1, c.y1, 0, 0, 1, 1, 0xFFFF0000u);
            ASSERT_EQ(Draw(general ? ColumnOrder(q) : q), D3D_OK);
            int wrong = 0;
            for (int y = c.top - 3; y < c.bottom + 3; ++y)
                for (int x = c.left - 3; x < c.right + 3; ++x) {
                    bool inside = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
                    wrong += Covered(x, y) != inside ? 1 : 0;
                }
            EXPECT_EQ(wrong, 0);
            EXPECT_EQ(CoveredCount(), (c.right - c.left) * (c.bottom - c.top));
        }
    }
}

TEST_F(RasterTest, UnscaledSpriteWithTheExtraTexelShowsEachTexelOnce) {
    TextureRef tex = IndexTexture(64, 64);
    Device->SetTexture(0, tex);
    const float edge = 65.0f / 64.0f;
    for (bool general : {false, true}) {
        Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        auto q = Quad(100, 100, 164, 164, 0, 0, edge, edge);
        ASSERT_EQ(Draw(general ? ColumnOrder(q) : q), D3D_OK);
        int wrong = 0;
        for (int j = 0; j < 64; ++j)
            for (int k = 0; k < 64; ++k)
                wrong += Pixel(100 + k, 100 + j) != IndexTexel(k, j) ? 1 : 0;
        EXPECT_EQ(wrong, 0) << (general ? "as triangles" : "as a rectangle");
        EXPECT_EQ(CoveredCount(), 64 * 64);
    }
}

TEST_F(RasterTest, ScaledQuadsSampleTheTexelUnderEachPixel) {
    TextureRef tex = IndexTexture(64, 64);
    Device->SetTexture(0, tex);
    struct Case {
        float width;
        int step_num, step_den; // pixel k shows texel k * num / den
    } cases[] = {{128, 1, 2}, {32, 2, 1}, {192, 1, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        ASSERT_EQ(Draw(Quad(0, 0, c.width, 4, 0, 0, 1, 1)), D3D_OK);
        int wrong = 0;
        for (int k = 0; k < static_cast<int>(c.width); ++k)
            wrong += Pixel(k, 0) != IndexTexel(k * c.step_num / c.step_den, 0) ? 1 : 0;
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(RasterTest, TextureCoordinatesWrapOutsideZeroToOne) {
    TextureRef tex = IndexTexture(64, 64);
    Device->SetTexture(0, tex);
    struct Case {
        float u0, u1;
        int offset; // pixel k shows texel (k + offset) mod 64
    } cases[] = {{1, 2, 0}, {-1, 0, 0}, {-0.25f, 0.75f, 48}, {0.5f, 1.5f, 32}, {-3, -2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.u0 << " to " << c.u1);
        ASSERT_EQ(Draw(Quad(0, 0, 64, 1, c.u0, c.u0, c.u1, c.u0)), D3D_OK);
        int row = ((c.offset % 64) + 64) % 64; // v = u0 at the top row
        int wrong = 0;
        for (int k = 0; k < 64; ++k)
            wrong += Pixel(k, 0) != IndexTexel((k + c.offset) % 64, row) ? 1 : 0;
        EXPECT_EQ(wrong, 0);
    }
}

// The reference colour arithmetic: rounded products of 0..255 values.
uint32_t Mul(uint32_t a, uint32_t b) {
    return static_cast<uint32_t>(std::lround(a * b / 255.0));
}
uint32_t Ch(uint32_t c, int shift) {
    return (c >> shift) & 0xFF;
}
uint32_t Blend(uint32_t src, uint32_t dst) {
    uint32_t a = src >> 24, out = 0;
    for (int s = 0; s <= 16; s += 8)
        out |= static_cast<uint32_t>(std::lround((Ch(src, s) * a + Ch(dst, s) * (255 - a)) / 255.0))
               << s;
    return out;
}

TEST_F(RasterTest, TexelsAreModulatedByTheVertexColourAndBlended) {
    struct Case {
        uint32_t texel, vertex, dest;
    } cases[] = {
        {0xFF804020, 0xFFFFFFFF, 0x000000}, {0xFF804020, 0x80FF8040, 0x000000},
        {0x80FFFFFF, 0xFFFFFFFF, 0x204060}, {0x00FF00FF, 0xFFFFFFFF, 0x123456},
        {0xFFFFFFFF, 0x37000000, 0xC0C0C0}, {0xC0406080, 0x80C0A020, 0x7F7F7F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.texel << " " << c.vertex << " " << c.dest);
        Device->Clear(0, nullptr, D3DCLEAR_TARGET, c.dest, 1.0f, 0);
        TextureRef tex = SolidTexture(c.texel);
        Device->SetTexture(0, tex);
        ASSERT_EQ(Draw(Quad(10, 10, 20, 20, 0, 0, 1, 1, c.vertex)), D3D_OK);
        uint32_t src = (Mul(c.texel >> 24, c.vertex >> 24) << 24) |
                       (Mul(Ch(c.texel, 16), Ch(c.vertex, 16)) << 16) |
                       (Mul(Ch(c.texel, 8), Ch(c.vertex, 8)) << 8) |
                       Mul(Ch(c.texel, 0), Ch(c.vertex, 0));
        EXPECT_EQ(Pixel(15, 15), Blend(src, c.dest));
        EXPECT_EQ(Pixel(9, 15), c.dest);
    }
}

TEST_F(RasterTest, WithoutATextureTheVertexColourIsDrawn) {
    Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x204060, 1.0f, 0);
    Device->SetTexture(0, nullptr);
    ASSERT_EQ(Draw(Quad(0, 0, 8, 8, 0, 0, 1, 1, 0xFF336699)), D3D_OK);
    ASSERT_EQ(Draw(Quad(8, 0, 16, 8, 0, 0, 1, 1, 0x80FF0000)), D3D_OK);
    EXPECT_EQ(Pixel(4, 4), 0x336699u);
    EXPECT_EQ(Pixel(12, 4), Blend(0x80FF0000, 0x204060));

    // Colours are interpolated per channel across the quad.
    auto q = Quad(0, 20, 255, 24, 0, 0, 1, 1);
    q[0].Colour = q[2].Colour = 0xFFFF0000;
    q[1].Colour = q[3].Colour = 0xFF0000FF;
    ASSERT_EQ(Draw(q), D3D_OK);
    int off = 0;
    for (int x = 0; x < 255; ++x) {
        int red = static_cast<int>(Ch(Pixel(x, 21), 16)),
            blue = static_cast<int>(Ch(Pixel(x, 21), 0));
        off += std::abs(red - (255 - x)) > 1 || std::abs(blue - x) > 1 ? 1 : 0;
    }
    EXPECT_EQ(off, 0);
}

TEST_F(RasterTest, DefaultStatesSelectTheTextureAlphaAndDoNotBlend) {
    D3DPRESENT_PARAMETERS p = GameParams();
    Device->EndScene();
    ASSERT_EQ(Device->Reset(p), D3D_OK);
    Device->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x102030, 1.0f, 0);
    Device->BeginScene();
    TextureRef tex = SolidTexture(0x40FF8000);
    Device->SetTexture(0, tex);
    ASSERT_EQ(Draw(Quad(0, 0, 4, 4, 0, 0, 1, 1, 0x80808080)), D3D_OK);
    EXPECT_EQ(Pixel(1, 1), (Mul(0xFF, 0x80) << 16) | (Mul(0x80, 0x80) << 8)); // replaced
    Device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    Device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    Device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x102030, 1.0f, 0);
    ASSERT_EQ(Draw(Quad(0, 0, 4, 4, 0, 0, 1, 1, 0x80808080)), D3D_OK);
    // The alpha is the texel's own, not multiplied by the vertex alpha.
    EXPECT_EQ(Pixel(1, 1),
              Blend(0x40000000 | (Mul(0xFF, 0x80) << 16) | (Mul(0x80, 0x80) << 8), 0x102030));
}

// The game's rotation of a quad's corners about its centre.
std::array<TLVertex, 4> Rotated(std::array<TLVertex, 4> q, double degrees) {
    double r = static_cast<float>(degrees * static_cast<double>(0.017453292f));
    double cx = (q[0].X + q[1].X) * 0.5, cy = (q[0].Y + q[2].Y) * 0.5;
    double s = static_cast<float>(std::sin(r)), c = static_cast<float>(std::cos(r));
    for (TLVertex& v : q) {
        double nx = cx + (v.X - cx) * c - (v.Y - cy) * s;
        double ny = cy + (v.Y - cy) * c + (v.X - cx) * s;
        v.X = static_cast<float>(nx);
        v.Y = static_cast<float>(ny);
    }
    return q;
}

// A plain reference of the drawing rules, one pixel at a time: a pixel
// belongs to a triangle when its centre, the integer point (x, y), is inside
// all three edges, or on an edge that is a top or a left one; u and v are
// interpolated at the centre; the texel is floor(u * width), wrapped, and
// likewise for v; texel and vertex colour (one colour on all corners here)
// are multiplied channel by channel, alpha too; the result is blended over
// the target by its alpha.
class ReferenceRaster {
  public:
    ReferenceRaster(const uint32_t* target, const Direct3DTexture8* texture)
        : pixels_(target, target + 640 * 480), texture_(texture) {}
    uint32_t Pixel(int x, int y) const { return pixels_[y * 640 + x] & 0xFFFFFFu; }
    void DrawStrip(const std::array<TLVertex, 4>& q) {
        Triangle(q[0], q[1], q[2]);
        Triangle(q[1], q[2], q[3]);
    }

  private:
    // Positive on the inner side of p -> q when the triangle runs clockwise on screen.
    static double EdgeAt(const TLVertex& p, const TLVertex& q, double x, double y) {
        return (static_cast<double>(q.X) - p.X) * (y - p.Y) -
               (static_cast<double>(q.Y) - p.Y) * (x - p.X);
    }
    // With clockwise order on screen a top edge runs to the right along a
    // row, a left edge runs upwards.
    static bool TopOrLeft(const TLVertex& p, const TLVertex& q) {
        return (p.Y == q.Y && q.X > p.X) || q.Y < p.Y;
    }
    // Interpolation cannot be exact: a coordinate less than a millionth of a
    // texel short of a texel edge counts as on it, so that an unscaled sprite,
    // whose pixel centres fall exactly on texel edges, shows each texel once.
    static constexpr double TexelTolerance = 1.0 / 1048576.0;
    static uint32_t Texel(const Direct3DTexture8& t, double u, double v) {
        auto wrap = [](double coord, int size) {
            double i = std::floor(coord * size + TexelTolerance);
            return static_cast<int>(i - std::floor(i / size) * size);
        };
        return t.Pixels()[wrap(v, t.Height()) * t.Width() + wrap(u, t.Width())];
    }
    static uint32_t Product(uint32_t a, uint32_t b) {
        uint32_t out = 0;
        for (int shift = 0; shift <= 24; shift += 8)
            out |= static_cast<uint32_t>(
                       std::lround(((a >> shift) & 0xFF) * ((b >> shift) & 0xFF) / 255.0))
                   << shift;
        return out;
    }
    static uint32_t Over(uint32_t src, uint32_t dst) {
        double a = src >> 24;
        uint32_t out = 0;
        for (int shift = 0; shift <= 16; shift += 8)
            out |= static_cast<uint32_t>(std::lround(
                       (((src >> shift) & 0xFF) * a + ((dst >> shift) & 0xFF) * (255 - a)) / 255))
                   << shift;
        return out;
    }
    void Triangle(TLVertex a, TLVertex b, TLVertex c) {
        double area = EdgeAt(a, b, c.X, c.Y);
        if (area == 0)
            return;
        if (area < 0) {
            std::swap(b, c);
            area = -area;
        }
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) {
                double ea = EdgeAt(b, c, x, y), eb = EdgeAt(c, a, x, y), ec = EdgeAt(a, b, x, y);
                if (!(ea > 0 || (ea == 0 && TopOrLeft(b, c))) ||
                    !(eb > 0 || (eb == 0 && TopOrLeft(c, a))) ||
                    !(ec > 0 || (ec == 0 && TopOrLeft(a, b))))
                    continue;
                double u = (ea * a.U + eb * b.U + ec * c.U) / area;
                double v = (ea * a.V + eb * b.V + ec * c.V) / area;
                uint32_t src = texture_ ? Product(Texel(*texture_, u, v), a.Colour) : a.Colour;
                uint32_t& dst = pixels_[y * 640 + x];
                dst = Over(src, dst);
            }
    }
    std::vector<uint32_t> pixels_;
    const Direct3DTexture8* texture_;
};

// A texture of distinct texels whose alpha varies as well.
TextureRef TranslucentTexture(int w, int h) {
    TextureRef t = IndexTexture(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            t->Pixels()[y * w + x] = (t->Pixels()[y * w + x] & 0xFFFFFFu) |
                                     static_cast<uint32_t>((x * 37 + y * 11 + 40) & 0xFF) << 24;
    return t;
}

// A 32 x 12 texture: rows 0 to 7 hold every alpha from 0 to 255 once, row 8
// is opaque, row 9 transparent, row 10 alternates four opaque and four
// transparent texels, row 11 mixes both with translucent ones; the colours
// vary from texel to texel.
TextureRef EveryAlphaTexture() {
    auto t = std::make_shared<Direct3DTexture8>(32, 12, D3DPOOL_MANAGED);
    for (uint32_t y = 0; y < 12; ++y)
        for (uint32_t x = 0; x < 32; ++x) {
            uint32_t alpha = y < 8        ? y * 32 + x
                             : y == 8     ? 255
                             : y == 9     ? 0
                             : y == 10    ? (x & 4 ? 255 : 0)
                             : x % 3 == 0 ? 0
                                          : 255 - x;
            uint32_t rgb = ((x * 73 + y * 151) * 2654435761u >> 8) & 0xFFFFFFu;
            t->Pixels()[y * 32 + x] = alpha << 24 | rgb;
        }
    return t;
}

// Sprites of every width from 1 to 20 pixels (every tail after eight-pixel
// groups) and one of 32, unscaled (texels in a run) and scaled by two (texels
// through a column table), inside rows and ending at a row's end and at the
// target's last pixel, blended over an opaque background: every pixel must be
// the rounded blend of its texel over what was there before, with the AVX2
// blend (sixteen pixels at a time with AVX-512, and eight) and with the one it
// falls back to.
TEST_F(RasterTest, SpriteBlendIsExactForEveryAlphaWidthAndPosition) {
    struct RestoreBlend {
        ~RestoreBlend() {
            RasterAllowAvx2(true);
            RasterAllowAvx512(true);
        }
    } restore;
    TextureRef sprite = EveryAlphaTexture();
    auto background = std::make_shared<Direct3DTexture8>(640, 480, D3DPOOL_MANAGED);
    for (uint32_t i = 0; i < 640 * 480; ++i)
        background->Pixels()[i] = 0xFF000000u | ((i * 2246822519u) >> 8);
    struct Sprite {
        int x, y, width, firstTexel, step; // pixel k shows texel firstTexel + k * step
    };
    std::vector<Sprite> draws;
    for (int w = 1; w <= 20; ++w) {
        draws.push_back({3 + 30 * (w - 1) + w % 3, 10, w, w % 7, 1});
        draws.push_back({5 + 30 * (w - 1), 30, w, w % 5, 2});
        draws.push_back({640 - w, 50 + 13 * w, w, 0, 1 + w % 2});
        draws.push_back({640 - w, 468, w, 32 - w, 1 + w % 2});
    }
    draws.push_back({100, 400, 32, 0, 1});
    draws.push_back({200, 400, 32, 1, 2});
    const bool avx2 = RasterAllowAvx2(true), avx512 = RasterAllowAvx512(true);
    std::vector<std::vector<uint32_t>> results;
    for (int level : {0, 1, 2}) {
        if ((level == 1 && !avx2) || (level == 2 && !avx512))
            break;
        SCOPED_TRACE(level == 2 ? "AVX-512 blend" : level == 1 ? "AVX2 blend" : "fallback blend");
        RasterAllowAvx2(level >= 1);
        RasterAllowAvx512(level == 2);
        Device->SetTexture(0, background);
        ASSERT_EQ(Draw(Quad(0, 0, 640, 480, 0, 0, 1, 1)), D3D_OK);
        Device->SetTexture(0, sprite);
        const uint32_t* pixels = Device->BackBuffer();
        int wrong = 0;
        for (const Sprite& d : draws) {
            std::vector<uint32_t> before(pixels, pixels + 640 * 480);
            float u0 = static_cast<float>(d.firstTexel) / 32,
                  u1 = static_cast<float>(d.firstTexel + d.width * d.step) / 32;
            ASSERT_EQ(Draw(Quad(static_cast<float>(d.x), static_cast<float>(d.y),
                                static_cast<float>(d.x + d.width), static_cast<float>(d.y + 12), u0,
                                0, u1, 1)),
                      D3D_OK);
            for (int y = 0; y < 12; ++y)
                for (int k = 0; k < d.width; ++k) {
                    size_t at = static_cast<size_t>((d.y + y) * 640 + d.x + k);
                    uint32_t texel = sprite->Pixels()[y * 32 + (d.firstTexel + k * d.step) % 32];
                    uint32_t want = 0xFF000000u | Blend(texel, before[at]);
                    if (pixels[at] != want && ++wrong <= 5)
                        ADD_FAILURE() << "width " << d.width << " at (" << d.x + k << ", "
                                      << d.y + y << "), texel 0x" << std::hex << texel << " over 0x"
                                      << before[at] << ": 0x" << pixels[at] << ", want 0x" << want;
                    before[at] = want;
                }
            // Nothing outside the sprite changes.
            wrong += before != std::vector<uint32_t>(pixels, pixels + 640 * 480) ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0);
        results.emplace_back(pixels, pixels + 640 * 480);
    }
    if (!avx2)
        GTEST_SKIP() << "this CPU has no AVX2: only the fallback blend was checked";
    for (size_t i = 1; i < results.size(); ++i)
        EXPECT_TRUE(results[0] == results[i]) << i;
}

TEST_F(RasterTest, SlantedAndTurnedQuadsMatchTheReferencePixelForPixel) {
    const float edge = 65.0f / 64.0f;
    // A strip whose corners are whole pixels: many centres lie exactly on the slanted edges.
    std::array<TLVertex, 4> slanted = Quad(0, 0, 0, 0, 0.1f, 0.05f, 0.93f, 1.3f, 0xC0FFFFFF);
    const float corners[4][2] = {{10, 10}, {50, 20}, {20, 50}, {70, 62}};
    for (int i = 0; i < 4; ++i) {
        slanted[i].X = corners[i][0];
        slanted[i].Y = corners[i][1];
    }
    // The sprite's shadow: a parallelogram leaning right.
    auto shadow = Quad(0, 0, 0, 0, 0, 0, 1, 1, 0x37000000);
    const float lean[4][2] = {{112.8f, 87.2f}, {176.8f, 87.2f}, {100, 164}, {164, 164}};
    for (int i = 0; i < 4; ++i) {
        shadow[i].X = lean[i][0];
        shadow[i].Y = lean[i][1];
    }
    struct Case {
        const char* What;
        std::array<TLVertex, 4> Quad;
        bool Textured;
    } cases[] = {
        {"slanted whole-pixel corners", slanted, true},
        {"slanted, untextured", slanted, false},
        {"shadow parallelogram", shadow, true},
        {"sprite turned 30 degrees", Rotated(Quad(100, 100, 164, 164, 0, 0, edge, edge), 30), true},
        {"odd sprite turned 22 degrees",
         Rotated(Quad(101, 57, 164, 88, 0, 0, edge, 32.0f / 31, 0xFFFF8040), 22), true},
        {"sprite turned 45 degrees, half transparent",
         Rotated(Quad(300, 200, 364, 264, 0, 0, edge, edge, 0x80FFFFFF), 45), true},
        {"quarter turn", Rotated(Quad(400, 300, 433, 347, 0, 0, 1, 1), 90), true},
        {"turned, wrapping", Rotated(Quad(200, 300, 280, 340, -0.3f, -1.2f, 1.7f, 0.9f), 123.5),
         true},
        {"upright, scaled, wrapping, tinted",
         Quad(30.5f, 300.25f, 190.75f, 420.5f, -0.3f, 0.2f, 1.45f, 2.1f, 0xA0FFC080), true},
        {"turned, scaled up", Rotated(Quad(450, 50, 620, 170, 0.25f, 0.25f, 0.5f, 0.5f), -20),
         true},
    };
    TextureRef tex = TranslucentTexture(64, 64);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x405060, 1.0f, 0);
        Device->SetTexture(0, c.Textured ? tex : nullptr);
        ReferenceRaster want(Device->BackBuffer(), c.Textured ? tex.get() : nullptr);
        ASSERT_EQ(Draw(c.Quad), D3D_OK);
        want.DrawStrip(c.Quad);
        int wrong = 0, drawn = 0;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) {
                drawn += Pixel(x, y) != 0x405060u ? 1 : 0;
                if (Pixel(x, y) != want.Pixel(x, y) && ++wrong <= 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << "): 0x" << std::hex
                                  << Pixel(x, y) << ", reference 0x" << want.Pixel(x, y);
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(drawn, 500);
    }
}

TEST_F(RasterTest, QuadsAreClippedAtEveryEdge) {
    TextureRef tex = IndexTexture(64, 64);
    Device->SetTexture(0, tex);
    struct Case {
        float x, y;
        int visible;        // covered pixels
        int px, py, tx, ty; // pixel (px, py) shows texel (tx, ty)
    } cases[] = {
        {-32, 100, 32 * 64, 0, 100, 32, 0}, {608, 100, 32 * 64, 639, 100, 31, 0},
        {100, -40, 64 * 24, 100, 0, 0, 40}, {100, 450, 64 * 30, 100, 479, 0, 29},
        {-32, -32, 32 * 32, 0, 0, 32, 32},  {620, 470, 20 * 10, 639, 479, 19, 9},
        {700, 100, 0, 0, 0, 0, 0},
    };
    const float edge = 65.0f / 64.0f;
    for (bool general : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.x << "," << c.y << (general ? " triangles" : ""));
            Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
            auto q = Quad(c.x, c.y, c.x + 64, c.y + 64, 0, 0, edge, edge);
            ASSERT_EQ(Draw(general ? ColumnOrder(q) : q), D3D_OK);
            EXPECT_EQ(CoveredCount(), c.visible);
            if (c.visible > 0) {
                EXPECT_EQ(Pixel(c.px, c.py), IndexTexel(c.tx, c.ty));
            }
        }
    }
}

TEST_F(RasterTest, BrokenCoordinatesNeverCrashOrDrawGarbage) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    TextureRef tex = IndexTexture(64, 64);
    Device->SetTexture(0, tex);
    struct Case {
        std::array<TLVertex, 4> quad;
        int covered; // -1: anything
    } cases[] = {
        {Quad(nan, 0, 64, 64, 0, 0, 1, 1), 0},
        {Quad(0, 0, inf, 64, 0, 0, 1, 1), -1},
        {Quad(0, nan, 64, 64, 0, 0, 1, 1), 0},
        {Quad(-1e9f, -1e9f, 1e9f, 1e9f, 0, 0, 1, 1), 640 * 480},
        {Quad(-3e38f, -3e38f, 3e38f, 3e38f, 0, 0, 1, 1), -1},
        {Quad(0, 0, 64, 64, nan, nan, inf, -inf), -1},
        {Quad(0, 0, 64, 64, -1e30f, 1e30f, 1e30f, -1e30f), -1},
        {Quad(10, 10, 10, 40, 0, 0, 1, 1), 0}, // no width
        {Quad(0, 0, 1e-30f, 1e-30f, 0, 0, 1, 1), 1},
    };
    for (bool general : {false, true}) {
        for (const Case& c : cases) {
            Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
            auto q = c.quad;
            ASSERT_EQ(Draw(general ? ColumnOrder(q) : q), D3D_OK);
            if (c.covered >= 0) {
                EXPECT_EQ(CoveredCount(), c.covered)
                    << q[0].X << "," << q[0].Y << " " << q[3].X << "," << q[3].Y;
            }
        }
    }
    // Wild coordinates on a texture whose size is no power of two, and wild
    // triangles with colours to interpolate.
    TextureRef odd = IndexTexture(3, 5);
    Device->SetTexture(0, odd);
    for (auto q : {Quad(0, 0, 64, 64, 1e30f, -3e37f, -1e29f, 7e36f),
                   Quad(0, 0, 1e-7f, 480, 0, 0, 1e38f, 1), Quad(-1e30f, 0, 1e30f, 1, 1, 1, 2, 2)}) {
        ASSERT_EQ(Draw(q), D3D_OK);
        q[1].Colour = 0xFF0000FF;
        q[2].Colour = 0x00FF0000;
        q[1].Y += 1e20f;
        ASSERT_EQ(Draw(q), D3D_OK);
        ASSERT_EQ(Draw(ColumnOrder(q)), D3D_OK);
    }
    // A long strip of wild triangles.
    std::array<TLVertex, 40> strip{};
    for (size_t i = 0; i < strip.size(); ++i)
        strip[i] = TLVertex{i % 3 == 0 ? nan : static_cast<float>(i) * 1e7f,
                            i % 2 ? -1e20f : 5.0f,
                            0,
                            1,
                            0xFFFFFFFF,
                            static_cast<float>(i),
                            inf};
    EXPECT_EQ(Device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, strip.size() - 2, strip.data(), 28),
              D3D_OK);
}

TEST_F(RasterTest, StripsDrawEveryTriangle) {
    Device->SetTexture(0, nullptr);
    // Quads side by side as one strip, short and longer than a batch of
    // triangles; half-transparent, so no pixel may be drawn twice.
    for (int quads : {3, 70}) {
        SCOPED_TRACE(quads);
        Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        std::vector<TLVertex> strip;
        for (int i = 0; i < 2 * quads + 2; ++i)
            strip.push_back(TLVertex{static_cast<float>(10 + (i / 2) * 7), i % 2 ? 20.0f : 10.0f, 0,
                                     1, 0x80FFFFFF, 0, 0});
        ASSERT_EQ(Device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, static_cast<uint32_t>(2 * quads),
                                          strip.data(), 28),
                  D3D_OK);
        EXPECT_EQ(CoveredCount(), quads * 7 * 10);
        int other = 0;
        for (int y = 10; y < 20; ++y)
            for (int x = 10; x < 10 + quads * 7; ++x)
                other += Pixel(x, y) != 0x808080u ? 1 : 0;
        EXPECT_EQ(other, 0);
    }
}

TEST_F(RasterTest, ClearFillsTheWholeTargetOrItsRectangles) {
    Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFABCDEF, 1.0f, 0);
    EXPECT_EQ(Pixel(0, 0), 0xABCDEFu);
    EXPECT_EQ(Pixel(639, 479), 0xABCDEFu);
    const int32_t rects[2][4] = {{10, 10, 20, 20}, {630, 470, 700, 500}};
    Device->Clear(2, rects, D3DCLEAR_TARGET, 0x123456, 1.0f, 0);
    EXPECT_EQ(Pixel(10, 10), 0x123456u);
    EXPECT_EQ(Pixel(20, 20), 0xABCDEFu);
    EXPECT_EQ(Pixel(639, 479), 0x123456u);
    EXPECT_EQ(Device->Clear(1, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3DERR_INVALIDCALL);
}

// A whole clear leaves nothing of what was drawn since the last one, however
// little of the frame it has to fill again: narrow sprites on each side of
// every 16-pixel boundary (one row pair each, so no draw covers for another),
// upright and as general triangles, quads cut at each edge of the frame,
// rectangles cleared in another colour, and clears that change the colour.
TEST_F(RasterTest, AClearLeavesNothingOfWhatWasDrawnSince) {
    TextureRef tex = SolidTexture(0xFFFFFFFF);
    Device->SetTexture(0, tex);
    auto notCleared = [&](uint32_t colour) {
        int n = 0;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                n += Pixel(x, y) != (colour & 0xFFFFFFu) ? 1 : 0;
        return n;
    };
    auto clear = [&](uint32_t colour) {
        ASSERT_EQ(Device->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0), D3D_OK);
    };
    for (bool general : {false, true}) {
        SCOPED_TRACE(general ? "triangles" : "rectangles");
        int row = 0;
        for (int x = 0; x < 640; x += 16)
            for (int off : {-1, 0, 15})
                for (int w : {1, 2}) {
                    auto q = Quad(static_cast<float>(x + off), static_cast<float>(row),
                                  static_cast<float>(x + off + w), static_cast<float>(row + 2), 0,
                                  0, 1, 1);
                    ASSERT_EQ(Draw(general ? ColumnOrder(q) : q), D3D_OK);
                    row += 2;
                }
        ASSERT_GT(CoveredCount(), 400);
        clear(0);
        EXPECT_EQ(CoveredCount(), 0);
        for (auto q : {Quad(630, 100, 700, 110, 0, 0, 1, 1), Quad(-5, 200, 3, 210, 0, 0, 1, 1),
                       Quad(300, -8, 310, 2, 0, 0, 1, 1), Quad(300, 475, 310, 490, 0, 0, 1, 1),
                       Quad(-100, -100, 740, 580, 0, 0, 1, 1)}) {
            ASSERT_EQ(Draw(general ? ColumnOrder(q) : q), D3D_OK);
            ASSERT_GT(CoveredCount(), 0);
            clear(0);
            EXPECT_EQ(CoveredCount(), 0) << q[0].X << "," << q[0].Y;
        }
    }
    const int32_t rects[2][4] = {{100, 100, 117, 103}, {635, 478, 650, 490}};
    ASSERT_EQ(Device->Clear(2, rects, D3DCLEAR_TARGET, 0x123456, 1.0f, 0), D3D_OK);
    clear(0);
    EXPECT_EQ(CoveredCount(), 0);
    // Another colour fills everything, and so does each change back.
    ASSERT_EQ(Draw(Quad(10, 10, 20, 20, 0, 0, 1, 1)), D3D_OK);
    for (uint32_t colour : {0xFF102030u, 0xFF102030u, 0x00808080u, 0xFF102030u, 0u}) {
        clear(colour);
        EXPECT_EQ(notCleared(colour), 0) << std::hex << colour;
        ASSERT_EQ(Draw(Quad(50, 50, 70, 52, 0, 0, 1, 1)), D3D_OK);
    }
}

} // namespace
