#include "pfRaster.h"

#include <algorithm>
#include <cmath>

// Conventions: a pixel (x, y) is sampled at its centre, the integer point
// (x, y); a pixel on an edge belongs to the triangle only for a left edge or
// a top edge (the top-left fill rule), so neighbouring triangles never share a
// pixel and a quad from x 100 to x 164 covers the columns 100 to 163. Texture
// coordinates and colours are interpolated linearly in screen space (every
// vertex has Rhw 1); the texel of u is floor(u * width) wrapped into the
// texture.

namespace {

constexpr double FixedOne = 4294967296.0; // texel positions are 32.32 fixed point
// A sample that lands exactly on a texel boundary must pick the texel to its
// right even after the rounding of the fixed-point step; this nudge is far
// below anything a scaled sprite can resolve.
constexpr double TexelNudge = 1.0 / 1048576.0;
constexpr int32_t MaxTextureSide = 1 << 20;

enum class BlendMode { Replace, SrcAlpha, Factors };
enum class StageOp { Modulate, Texture, Diffuse };

struct Shader {
    const uint32_t* texels = nullptr;
    int64_t texWidth = 0, texHeight = 0;
    StageOp colourOp = StageOp::Modulate;
    StageOp alphaOp = StageOp::Texture;
    BlendMode blend = BlendMode::Replace;
    uint32_t srcBlend = D3DBLEND_ONE, destBlend = D3DBLEND_ZERO;
};

StageOp ToStageOp(uint32_t op) {
    switch (op) {
    case D3DTOP_SELECTARG1:
        return StageOp::Texture;
    case D3DTOP_DISABLE:
    case 3: // SELECTARG2: the diffuse colour
        return StageOp::Diffuse;
    default:
        return StageOp::Modulate;
    }
}

Shader MakeShader(const RasterStates& states) {
    Shader sh;
    const Direct3DTexture8* t = states.Texture;
    if (t && t->Width() > 0 && t->Height() > 0 && t->Width() <= MaxTextureSide &&
        t->Height() <= MaxTextureSide) {
        sh.texels = t->Pixels();
        sh.texWidth = t->Width();
        sh.texHeight = t->Height();
    }
    sh.colourOp = ToStageOp(states.ColourOp);
    sh.alphaOp = ToStageOp(states.AlphaOp);
    if (!states.Blend || (states.SrcBlend == D3DBLEND_ONE && states.DestBlend == D3DBLEND_ZERO))
        sh.blend = BlendMode::Replace;
    else if (states.SrcBlend == D3DBLEND_SRCALPHA && states.DestBlend == D3DBLEND_INVSRCALPHA)
        sh.blend = BlendMode::SrcAlpha;
    else
        sh.blend = BlendMode::Factors;
    sh.srcBlend = states.SrcBlend;
    sh.destBlend = states.DestBlend;
    return sh;
}

uint32_t Channel(uint32_t c, int shift) {
    return (c >> shift) & 0xFFu;
}

// The stage-0 result of texel t and diffuse colour c.
uint32_t Combine(const Shader& sh, uint32_t t, uint32_t c) {
    uint32_t rgb;
    switch (sh.colourOp) {
    case StageOp::Texture:
        rgb = t & 0xFFFFFFu;
        break;
    case StageOp::Diffuse:
        rgb = c & 0xFFFFFFu;
        break;
    default:
        rgb = (MulDiv255(Channel(t, 16), Channel(c, 16)) << 16) |
              (MulDiv255(Channel(t, 8), Channel(c, 8)) << 8) |
              MulDiv255(Channel(t, 0), Channel(c, 0));
    }
    uint32_t a;
    switch (sh.alphaOp) {
    case StageOp::Texture:
        a = t >> 24;
        break;
    case StageOp::Diffuse:
        a = c >> 24;
        break;
    default:
        a = MulDiv255(t >> 24, c >> 24);
    }
    return (a << 24) | rgb;
}

uint32_t BlendFactor(uint32_t factor, uint32_t alpha, bool source) {
    switch (factor) {
    case D3DBLEND_ZERO:
        return 0;
    case D3DBLEND_ONE:
        return 255;
    case D3DBLEND_SRCALPHA:
        return alpha;
    case D3DBLEND_INVSRCALPHA:
        return 255 - alpha;
    default: // factors the game never sets: plain replacement
        return source ? 255 : 0;
    }
}

// Rounds x / 255 to the nearest integer for x from 0 to 65025.
inline uint32_t Div255(uint32_t x) {
    x += 128;
    return (x + (x >> 8)) >> 8;
}

// Writes the source pixel over the destination as the blend states say.
inline void Put(const Shader& sh, uint32_t& dst, uint32_t src) {
    switch (sh.blend) {
    case BlendMode::Replace:
        dst = src | 0xFF000000u;
        return;
    case BlendMode::SrcAlpha: {
        uint32_t a = src >> 24;
        if (a == 0)
            return;
        if (a == 255) {
            dst = src | 0xFF000000u;
            return;
        }
        uint32_t na = 255 - a, d = dst;
        uint32_t r = Div255(Channel(src, 16) * a + Channel(d, 16) * na);
        uint32_t g = Div255(Channel(src, 8) * a + Channel(d, 8) * na);
        uint32_t b = Div255(Channel(src, 0) * a + Channel(d, 0) * na);
        dst = 0xFF000000u | (r << 16) | (g << 8) | b;
        return;
    }
    case BlendMode::Factors: {
        uint32_t a = src >> 24;
        uint32_t fs = BlendFactor(sh.srcBlend, a, true), fd = BlendFactor(sh.destBlend, a, false);
        uint32_t d = dst, out = 0xFF000000u;
        for (int shift = 0; shift <= 16; shift += 8) {
            uint32_t v = Div255(Channel(src, shift) * fs) + Div255(Channel(d, shift) * fd);
            out |= std::min(v, 255u) << shift;
        }
        dst = out;
        return;
    }
    }
}

// An attribute as a plane over the screen: value(x, y) = at0 + x * dx + y * dy.
struct Plane {
    double at0 = 0, dx = 0, dy = 0;
    double At(double x, double y) const { return at0 + x * dx + y * dy; }
};

// What varies along a span, for its first pixel and per pixel step.
struct SpanStart {
    int64_t u = 0, du = 0, v = 0, dv = 0; // texel positions, 32.32 fixed point
    int32_t c[4] = {0, 0, 0, 0};          // a, r, g, b in 16.16 fixed point
    int32_t dc[4] = {0, 0, 0, 0};
};

// A texel position s + i * d for i from 0 to n, brought into fixed point so
// that every position of the span stays non-negative and wraps by a modulo.
void ToFixed(double s, double d, int64_t size, int32_t n, int64_t& fs, int64_t& fd) {
    if (!std::isfinite(s) || !std::isfinite(d)) {
        fs = 0;
        fd = 0;
        return;
    }
    double w = static_cast<double>(size);
    s += TexelNudge;
    s -= std::floor(s / w) * w;
    d = std::fmod(d, w); // stepping by whole textures lands on the same texel
    if (d < 0)
        s += w * (n + 1);
    fs = static_cast<int64_t>(s * FixedOne);
    fd = static_cast<int64_t>(std::llround(d * FixedOne));
}

inline int64_t Wrap(int64_t t, int64_t size) {
    return t < size ? t : t % size;
}

inline int32_t ColourFixed(double value) {
    return static_cast<int32_t>(std::clamp(value, -1.0, 256.0) * 65536.0 + 32768.0);
}

inline uint32_t ColourAt(const int32_t c[4]) {
    auto ch = [](int32_t v) { return static_cast<uint32_t>(std::clamp(v >> 16, 0, 255)); };
    return (ch(c[0]) << 24) | (ch(c[1]) << 16) | (ch(c[2]) << 8) | ch(c[3]);
}

// Draws n pixels from dst on. Textured: sample the texture; VStep: v changes
// along the span; Gouraud: the colour changes along the span.
template <bool Textured, bool VStep, bool Gouraud>
void DrawSpan(const Shader& sh, uint32_t* dst, int32_t n, SpanStart s, uint32_t colour) {
    const uint32_t* row = nullptr;
    if constexpr (Textured && !VStep)
        row = sh.texels + Wrap(s.v >> 32, sh.texHeight) * sh.texWidth;
    // A texel under a white vertex colour passes through unchanged.
    const bool passTexel = Textured && !Gouraud && colour == 0xFFFFFFFFu &&
                           sh.colourOp != StageOp::Diffuse && sh.alphaOp != StageOp::Diffuse;
    for (int32_t i = 0; i < n; ++i) {
        uint32_t c = colour;
        if constexpr (Gouraud) {
            c = ColourAt(s.c);
            for (int k = 0; k < 4; ++k)
                s.c[k] += s.dc[k];
        }
        uint32_t src = c;
        if constexpr (Textured) {
            if constexpr (VStep) {
                row = sh.texels + Wrap(s.v >> 32, sh.texHeight) * sh.texWidth;
                s.v += s.dv;
            }
            uint32_t t = row[Wrap(s.u >> 32, sh.texWidth)];
            s.u += s.du;
            src = passTexel ? t : Combine(sh, t, c);
        }
        Put(sh, dst[i], src);
    }
}

// The attributes of one triangle (or rectangle) as planes.
struct Attributes {
    Plane u, v, c[4];
    bool gouraud = false;
    uint32_t colour = 0;
};

void DrawSpanAt(const Shader& sh, const RasterTarget& target, const Attributes& at, int32_t y,
                int32_t x0, int32_t x1) {
    int32_t n = x1 - x0;
    if (n <= 0)
        return;
    double fx = x0, fy = y;
    SpanStart s;
    uint32_t* dst = target.Pixels + static_cast<size_t>(y) * target.Width + x0;
    if (at.gouraud) {
        for (int k = 0; k < 4; ++k) {
            s.c[k] = ColourFixed(at.c[k].At(fx, fy));
            s.dc[k] = static_cast<int32_t>(std::clamp(at.c[k].dx, -256.0, 256.0) * 65536.0);
        }
    }
    if (sh.texels) {
        double w = static_cast<double>(sh.texWidth), h = static_cast<double>(sh.texHeight);
        ToFixed(at.u.At(fx, fy) * w, at.u.dx * w, sh.texWidth, n, s.u, s.du);
        ToFixed(at.v.At(fx, fy) * h, at.v.dx * h, sh.texHeight, n, s.v, s.dv);
        bool vStep = s.dv != 0;
        if (at.gouraud)
            vStep ? DrawSpan<true, true, true>(sh, dst, n, s, 0)
                  : DrawSpan<true, false, true>(sh, dst, n, s, 0);
        else
            vStep ? DrawSpan<true, true, false>(sh, dst, n, s, at.colour)
                  : DrawSpan<true, false, false>(sh, dst, n, s, at.colour);
    } else if (at.gouraud) {
        DrawSpan<false, false, true>(sh, dst, n, s, 0);
    } else {
        DrawSpan<false, false, false>(sh, dst, n, s, at.colour);
    }
}

bool Finite(const TLVertex& p) {
    return std::isfinite(p.X) && std::isfinite(p.Y);
}

// The first pixel index at or after the edge value, clipped to [lo, hi].
int32_t CeilClamped(double value, int32_t lo, int32_t hi) {
    if (!(value > lo))
        return lo;
    if (!(value < hi))
        return hi;
    return static_cast<int32_t>(std::ceil(value));
}

double ChannelOf(uint32_t c, int k) {
    return static_cast<double>((c >> (24 - 8 * k)) & 0xFFu);
}

// The two triangles of a strip quad in the order top-left, top-right,
// bottom-left, bottom-right, upright, with u following x and v following y and
// one colour: filled as a rectangle.
bool DrawRectangle(const RasterTarget& target, const Shader& sh, const TLVertex* q) {
    const TLVertex &a = q[0], &b = q[1], &c = q[2], &d = q[3];
    if (!(a.Y == b.Y && c.Y == d.Y && a.X == c.X && b.X == d.X && a.V == b.V && c.V == d.V &&
          a.U == c.U && b.U == d.U && a.Colour == b.Colour && a.Colour == c.Colour &&
          a.Colour == d.Colour))
        return false;
    if (!Finite(a) || !Finite(d))
        return true; // nothing sensible to draw
    double x0 = a.X, x1 = b.X, y0 = a.Y, y1 = c.Y;
    if (x0 == x1 || y0 == y1)
        return true;
    Attributes at;
    at.colour = a.Colour;
    at.u.dx = (b.U - static_cast<double>(a.U)) / (x1 - x0);
    at.u.at0 = a.U - x0 * at.u.dx;
    at.v.dy = (c.V - static_cast<double>(a.V)) / (y1 - y0);
    at.v.at0 = a.V - y0 * at.v.dy;
    int32_t left = CeilClamped(std::min(x0, x1), 0, target.Width);
    int32_t right = CeilClamped(std::max(x0, x1), 0, target.Width);
    int32_t top = CeilClamped(std::min(y0, y1), 0, target.Height);
    int32_t bottom = CeilClamped(std::max(y0, y1), 0, target.Height);
    for (int32_t y = top; y < bottom; ++y)
        DrawSpanAt(sh, target, at, y, left, right);
    return true;
}

struct Edge {
    double px, py, a, b; // value(x, y) = a * (x - px) + b * (y - py)
    bool includeZero;    // a left or top edge owns the pixels on it
    bool Inside(double x, double y) const {
        double e = a * (x - px) + b * (y - py);
        return e > 0 || (e == 0 && includeZero);
    }
};

Edge MakeEdge(const TLVertex& p, const TLVertex& q) {
    Edge e;
    e.px = p.X;
    e.py = p.Y;
    e.a = static_cast<double>(p.Y) - q.Y;
    e.b = static_cast<double>(q.X) - p.X;
    e.includeZero = e.a > 0 || (e.a == 0 && e.b > 0);
    return e;
}

void DrawTriangle(const RasterTarget& target, const Shader& sh, TLVertex a, TLVertex b,
                  TLVertex c) {
    if (!Finite(a) || !Finite(b) || !Finite(c))
        return;
    double area = (static_cast<double>(b.X) - a.X) * (static_cast<double>(c.Y) - a.Y) -
                  (static_cast<double>(b.Y) - a.Y) * (static_cast<double>(c.X) - a.X);
    if (!(std::abs(area) > 0) || !std::isfinite(area))
        return;
    if (area < 0) {
        std::swap(b, c);
        area = -area;
    }
    // Attribute planes from the vertex values.
    double bx = static_cast<double>(b.X) - a.X, by = static_cast<double>(b.Y) - a.Y;
    double cx = static_cast<double>(c.X) - a.X, cy = static_cast<double>(c.Y) - a.Y;
    auto plane = [&](double fa, double fb, double fc) {
        Plane p;
        p.dx = ((fb - fa) * cy - (fc - fa) * by) / area;
        p.dy = ((fc - fa) * bx - (fb - fa) * cx) / area;
        p.at0 = fa - a.X * p.dx - a.Y * p.dy;
        return p;
    };
    Attributes at;
    at.u = plane(a.U, b.U, c.U);
    at.v = plane(a.V, b.V, c.V);
    at.colour = a.Colour;
    at.gouraud = a.Colour != b.Colour || a.Colour != c.Colour;
    if (at.gouraud)
        for (int k = 0; k < 4; ++k)
            at.c[k] = plane(ChannelOf(a.Colour, k), ChannelOf(b.Colour, k), ChannelOf(c.Colour, k));

    Edge edges[3] = {MakeEdge(a, b), MakeEdge(b, c), MakeEdge(c, a)};
    double minX = std::min({a.X, b.X, c.X}), maxX = std::max({a.X, b.X, c.X});
    double minY = std::min({a.Y, b.Y, c.Y}), maxY = std::max({a.Y, b.Y, c.Y});
    int32_t left = CeilClamped(minX, 0, target.Width);
    int32_t right = CeilClamped(maxX, 0, target.Width) + (maxX < target.Width ? 1 : 0);
    right = std::min(right, target.Width);
    int32_t top = CeilClamped(minY, 0, target.Height);
    int32_t bottom = std::min(CeilClamped(maxY, 0, target.Height) + 1, target.Height);
    for (int32_t y = top; y < bottom; ++y) {
        double fy = y;
        int32_t lo = left, hi = right;
        for (const Edge& e : edges) {
            if (lo >= hi)
                break;
            double k = e.b * (fy - e.py);
            if (e.a == 0) {
                if (!(k > 0 || (k == 0 && e.includeZero)))
                    hi = lo;
                continue;
            }
            // The edge crosses the row at x = px - k / a; find the first pixel
            // inside (a > 0) or outside (a < 0) and correct the rounding of
            // the division by testing the pixels next to it.
            double cross = e.px - k / e.a;
            int32_t x = CeilClamped(cross, lo, hi);
            if (e.a > 0) {
                for (int i = 0; i < 3 && x > lo && e.Inside(x - 1, fy); ++i)
                    --x;
                for (int i = 0; i < 3 && x < hi && !e.Inside(x, fy); ++i)
                    ++x;
                lo = std::max(lo, x);
            } else {
                for (int i = 0; i < 3 && x < hi && e.Inside(x, fy); ++i)
                    ++x;
                for (int i = 0; i < 3 && x > lo && !e.Inside(x - 1, fy); ++i)
                    --x;
                hi = std::min(hi, x);
            }
        }
        if (lo < hi)
            DrawSpanAt(sh, target, at, y, lo, hi);
    }
}

} // namespace

void RasterClear(const RasterTarget& target, uint32_t colour) {
    std::fill_n(target.Pixels, static_cast<size_t>(target.Width) * target.Height,
                colour | 0xFF000000u);
}

void RasterClearRect(const RasterTarget& target, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                     uint32_t colour) {
    x1 = std::clamp(x1, 0, target.Width);
    x2 = std::clamp(x2, 0, target.Width);
    y1 = std::clamp(y1, 0, target.Height);
    y2 = std::clamp(y2, 0, target.Height);
    if (x2 <= x1)
        return;
    for (int32_t y = y1; y < y2; ++y)
        std::fill_n(target.Pixels + static_cast<size_t>(y) * target.Width + x1, x2 - x1,
                    colour | 0xFF000000u);
}

void RasterDrawStrip(const RasterTarget& target, const RasterStates& states,
                     const TLVertex* vertices, uint32_t primitiveCount) {
    Shader sh = MakeShader(states);
    if (primitiveCount == 2 && DrawRectangle(target, sh, vertices))
        return;
    for (uint32_t i = 0; i < primitiveCount; ++i)
        DrawTriangle(target, sh, vertices[i], vertices[i + 1], vertices[i + 2]);
}
