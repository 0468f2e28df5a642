// The rasteriser: clears, and triangle strips scanned span by span with the
// texture sampled, modulated and blended in SSE2, AVX2 or AVX-512 where the CPU
// has it.
#include "pfRaster.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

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
// A bound on a colour channel's change over one span: above the 255 any real
// triangle can have, well below what overflows 16.16 fixed point.
constexpr double MaxColourChangeAcrossSpan = 300.0;

// What the target tracks of its drawing, if it does and fits the tracking.
DrawnArea* DrawnIn(const RasterTarget& target) {
    return target.Drawn && DrawnAreaFits(target.Width, target.Height) ? target.Drawn : nullptr;
}

// Notes the pixels [left, right) x [top, bottom), within the target and not
// empty, as about to be drawn.
inline void Drew(const RasterTarget& target, int32_t left, int32_t top, int32_t right,
                 int32_t bottom) {
    if (DrawnArea* drawn = DrawnIn(target))
        MarkDrawn(*drawn, left, top, right, bottom);
}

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
    case D3DTOP_SELECTARG2: // the diffuse colour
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
    default: // not drawn: RasterSupports turns such states down
        return source ? 255 : 0;
    }
}

// Writes the source pixel over the destination as the blend states say.
template <BlendMode Mode> inline void Put(const Shader& sh, uint32_t& dst, uint32_t src) {
    if constexpr (Mode == BlendMode::Replace) {
        dst = src | 0xFF000000u;
    } else if constexpr (Mode == BlendMode::SrcAlpha) {
        uint32_t a = src >> 24;
        if (a == 0)
            return;
        if (a == 255) {
            dst = src;
            return;
        }
        // Red and blue side by side in one word, green in another: the same
        // rounding as channel by channel.
        uint32_t na = 255 - a, d = dst;
        uint32_t rb = (src & 0xFF00FFu) * a + (d & 0xFF00FFu) * na + 0x800080u;
        uint32_t g = (src & 0xFF00u) * a + (d & 0xFF00u) * na + 0x8000u;
        rb = ((rb + ((rb >> 8) & 0xFF00FFu)) >> 8) & 0xFF00FFu;
        g = ((g + ((g >> 8) & 0xFF00u)) >> 8) & 0xFF00u;
        dst = 0xFF000000u | rb | g;
    } else {
        uint32_t a = src >> 24;
        uint32_t fs = BlendFactor(sh.srcBlend, a, true), fd = BlendFactor(sh.destBlend, a, false);
        uint32_t d = dst, out = 0xFF000000u;
        for (int shift = 0; shift <= 16; shift += 8) {
            uint32_t v = MulDiv255(Channel(src, shift), fs) + MulDiv255(Channel(d, shift), fd);
            out |= std::min(v, 255u) << shift;
        }
        dst = out;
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

// The sampling rule, for one texture axis of size texels: a pixel at texture
// coordinate c takes the texel floor(c * size), wrapped into the texture.
// Here the coordinates c + i * step, for the pixels i from 0 to n, become
// texel positions in 32.32 fixed point, kept non-negative so that wrapping is
// a modulo; TexelIndex then gives the texel of each position.
void TexelPositions(double c, double step, int64_t size, int32_t n, int64_t& fs, int64_t& fd) {
    double s = c * static_cast<double>(size), d = step * static_cast<double>(size);
    if (!std::isfinite(s) || !std::isfinite(d)) {
        fs = 0;
        fd = 0;
        return;
    }
    double w = static_cast<double>(size);
    s += TexelNudge;
    if (!(s >= 0 && s < w)) {
        s = std::fmod(s, w); // exact, whatever the size of s
        if (s < 0)
            s += w;
        if (!(s < w))
            s = 0;
    }
    if (!(std::abs(d) < w))
        d = std::fmod(d, w); // stepping by whole textures lands on the same texel
    if (d < 0)
        s += w * (n + 1);
    fs = static_cast<int64_t>(s * FixedOne);
    double fixedStep = d * FixedOne;
    fd = static_cast<int64_t>(fixedStep < 0 ? fixedStep - 0.5 : fixedStep + 0.5);
}

inline int64_t Wrap(int64_t t, int64_t size) {
    return t < size ? t : t % size;
}

inline int64_t TexelIndex(int64_t position, int64_t size) {
    return Wrap(position >> 32, size);
}

inline int32_t ColourFixed(double value) {
    return static_cast<int32_t>(std::clamp(value, -1.0, 256.0) * 65536.0 + 32768.0);
}

inline uint32_t ColourAt(const int32_t c[4]) {
    auto ch = [](int32_t v) { return static_cast<uint32_t>(std::clamp(v >> 16, 0, 255)); };
    return (ch(c[0]) << 24) | (ch(c[1]) << 16) | (ch(c[2]) << 8) | ch(c[3]);
}

#if defined(__SSE2__)
// Source-alpha blending of four texels over four destination pixels, with the
// same rounding as Put: per channel (s * a + d * (255 - a)) / 255. Four
// opaque texels are copied and four transparent ones skipped.
inline void Blend4(uint32_t* dst, __m128i src) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    __m128i alpha = _mm_and_si128(src, alphaMask);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, alphaMask)) == 0xFFFF) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), src);
        return;
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, zero)) == 0xFFFF)
        return;
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
    // Each pixel's alpha in the four 16-bit lanes of its channels.
    __m128i a32 = _mm_srli_epi32(src, 24);
    __m128i a2 = _mm_or_si128(a32, _mm_slli_epi32(a32, 16));
    const __m128i all255 = _mm_set1_epi16(255), half = _mm_set1_epi16(128);
    const __m128i by257 = _mm_set1_epi16(257);
    // t = s * a + d * (255 - a) + 128 stays below 65536, and (t * 257) >> 16
    // is (t + (t >> 8)) >> 8: the rounding of MulDiv255.
    auto blend2 = [&](__m128i s16, __m128i d16, __m128i a) {
        __m128i t = _mm_add_epi16(
            _mm_add_epi16(_mm_mullo_epi16(s16, a), _mm_mullo_epi16(d16, _mm_sub_epi16(all255, a))),
            half);
        return _mm_mulhi_epu16(t, by257);
    };
    __m128i lo = blend2(_mm_unpacklo_epi8(src, zero), _mm_unpacklo_epi8(d, zero),
                        _mm_unpacklo_epi32(a2, a2));
    __m128i hi = blend2(_mm_unpackhi_epi8(src, zero), _mm_unpackhi_epi8(d, zero),
                        _mm_unpackhi_epi32(a2, a2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                     _mm_or_si128(_mm_packus_epi16(lo, hi), alphaMask));
}

inline __m128i Texels4(uint32_t t0, uint32_t t1, uint32_t t2, uint32_t t3) {
    return _mm_set_epi32(static_cast<int>(t3), static_cast<int>(t2), static_cast<int>(t1),
                         static_cast<int>(t0));
}

// Blends the texels at u, u + du, ... over dst four at a time. Returns how
// many pixels it drew (a multiple of four); u moves on with them.
int32_t BlendTexelsBy4(uint32_t* dst, int32_t n, const uint32_t* row, int64_t w, int64_t& u,
                       int64_t du) {
    // Most spans stay inside one copy of the texture: no wrapping needed.
    const int32_t count = n & ~3;
    const bool inside = du >= 0 && ((u + (count - 1) * du) >> 32) < w;
    auto texel = [&](int64_t at) { return row[inside ? at >> 32 : TexelIndex(at, w)]; };
    int32_t i = 0;
    for (; i < count; i += 4) {
        Blend4(dst + i, Texels4(texel(u), texel(u + du), texel(u + 2 * du), texel(u + 3 * du)));
        u += 4 * du;
    }
    return i;
}
#endif

// The texel row that a 32.32 fixed-point v position addresses.
inline const uint32_t* TexelRow(const Shader& sh, int64_t v) {
    return sh.texels + TexelIndex(v, sh.texHeight) * sh.texWidth;
}

// Draws n pixels from dst on. Textured: sample the texture (from row unless
// VStep, v changing along the span); Gouraud: the colour changes along the span.
template <bool Textured, bool VStep, bool Gouraud, BlendMode Mode>
void DrawSpan(const Shader& sh, uint32_t* dst, int32_t n, const SpanStart& start, uint32_t colour,
              const uint32_t* row) {
    // A texel under a white vertex colour passes through unchanged.
    const bool passTexel = Textured && !Gouraud && colour == 0xFFFFFFFFu &&
                           sh.colourOp != StageOp::Diffuse && sh.alphaOp != StageOp::Diffuse;
    if (passTexel && !VStep) {
        const int64_t w = sh.texWidth, du = start.du;
        int64_t u = start.u;
        int32_t i = 0;
#if defined(__SSE2__)
        if constexpr (Mode == BlendMode::SrcAlpha)
            if (n >= 4)
                i = BlendTexelsBy4(dst, n, row, w, u, du);
#endif
        for (; i < n; ++i) {
            Put<Mode>(sh, dst[i], row[TexelIndex(u, w)]);
            u += du;
        }
        return;
    }
    SpanStart s = start;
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
                row = TexelRow(sh, s.v);
                s.v += s.dv;
            }
            uint32_t t = row[TexelIndex(s.u, sh.texWidth)];
            s.u += s.du;
            src = passTexel ? t : Combine(sh, t, c);
        }
        Put<Mode>(sh, dst[i], src);
    }
}

using SpanFunction = void (*)(const Shader&, uint32_t*, int32_t, const SpanStart&, uint32_t,
                              const uint32_t*);

template <BlendMode Mode> SpanFunction SelectSpanAs(const Shader& sh, bool gouraud, bool vStep) {
    if (sh.texels) {
        if (gouraud)
            return vStep ? DrawSpan<true, true, true, Mode> : DrawSpan<true, false, true, Mode>;
        return vStep ? DrawSpan<true, true, false, Mode> : DrawSpan<true, false, false, Mode>;
    }
    return gouraud ? DrawSpan<false, false, true, Mode> : DrawSpan<false, false, false, Mode>;
}

// The span loop for these states: gouraud when the colour varies along a
// span, vStep when v does (otherwise the caller passes the texel row).
SpanFunction SelectSpan(const Shader& sh, bool gouraud, bool vStep) {
    switch (sh.blend) {
    case BlendMode::Replace:
        return SelectSpanAs<BlendMode::Replace>(sh, gouraud, vStep);
    case BlendMode::SrcAlpha:
        return SelectSpanAs<BlendMode::SrcAlpha>(sh, gouraud, vStep);
    default:
        return SelectSpanAs<BlendMode::Factors>(sh, gouraud, vStep);
    }
}

// The attributes of one triangle as planes.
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
    if (at.gouraud) {
        for (int k = 0; k < 4; ++k) {
            s.c[k] = ColourFixed(at.c[k].At(fx, fy));
            // Across a span a colour changes by 255 at most; a wilder step
            // only comes from a broken triangle and must not overflow.
            double limit = MaxColourChangeAcrossSpan / n;
            s.dc[k] = static_cast<int32_t>(std::clamp(at.c[k].dx, -limit, limit) * 65536.0);
        }
    }
    if (sh.texels) {
        TexelPositions(at.u.At(fx, fy), at.u.dx, sh.texWidth, n, s.u, s.du);
        TexelPositions(at.v.At(fx, fy), at.v.dx, sh.texHeight, n, s.v, s.dv);
    }
    bool vStep = s.dv != 0;
    const uint32_t* row = sh.texels && !vStep ? TexelRow(sh, s.v) : nullptr;
    SelectSpan(sh, at.gouraud, vStep)(
        sh, target.Pixels + static_cast<size_t>(y) * target.Width + x0, n, s, at.colour, row);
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
    int32_t i = static_cast<int32_t>(value); // towards zero, then up
    return i < value ? i + 1 : i;
}

double ChannelOf(uint32_t c, int k) {
    return static_cast<double>((c >> (24 - 8 * k)) & 0xFFu);
}

constexpr int32_t MaxSpriteColumns = 2048;
// Rows of the back buffer are far apart, and a sprite's first rows are
// seldom in the cache: a sprite fetches this many of its rows at once before
// it starts, then each row the one that many rows further down.
constexpr int32_t PrefetchRows = 16;

// The rows of one sprite: n pixels a row from dst on; a row's texels are
// first, first + 1, ... of its texel row (contiguous) or at the columns.
struct SpriteRows {
    const Shader* sh;
    uint32_t* dst;
    int32_t stride, n, rows;
    int64_t v, dv;
    bool contiguous;
    int64_t first;
    const int32_t* columns;
};

inline void PrefetchRow(const SpriteRows& s, const uint32_t* row) {
    for (int32_t i = 0; i < s.n; i += 16)
        __builtin_prefetch(row + i, 1);
    __builtin_prefetch(row + s.n - 1, 1);
}

// The first rows, all together, so that their fetches overlap.
inline void PrefetchFirstRows(const SpriteRows& s) {
    for (int32_t y = 0; y < std::min(s.rows, PrefetchRows); ++y)
        PrefetchRow(s, s.dst + static_cast<ptrdiff_t>(y) * s.stride);
}

// While row y is blended.
inline void PrefetchAhead(const SpriteRows& s, int32_t y, const uint32_t* dst) {
    if (y + PrefetchRows < s.rows)
        PrefetchRow(s, dst + static_cast<ptrdiff_t>(PrefetchRows) * s.stride);
}

// Blends a row's pixels from i to its end, four at a time, then one by one.
// Always inlined, so that the AVX2 row loop does not call out of its own code.
[[gnu::always_inline]] inline void BlendRowFrom(const SpriteRows& s, int32_t i, uint32_t* dst,
                                                const uint32_t* row) {
    const int32_t n = s.n;
    if (s.contiguous) {
        const uint32_t* texels = row + s.first;
#if defined(__SSE2__)
        for (; i + 4 <= n; i += 4)
            Blend4(dst + i, _mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + i)));
#endif
        for (; i < n; ++i)
            Put<BlendMode::SrcAlpha>(*s.sh, dst[i], texels[i]);
    } else {
        const int32_t* columns = s.columns;
#if defined(__SSE2__)
        for (; i + 4 <= n; i += 4)
            Blend4(dst + i, Texels4(row[columns[i]], row[columns[i + 1]], row[columns[i + 2]],
                                    row[columns[i + 3]]));
#endif
        for (; i < n; ++i)
            Put<BlendMode::SrcAlpha>(*s.sh, dst[i], row[columns[i]]);
    }
}

void BlendSpriteRows(const SpriteRows& s) {
    uint32_t* dst = s.dst;
    int64_t v = s.v;
    for (int32_t y = 0; y < s.rows; ++y, dst += s.stride, v += s.dv) {
        PrefetchAhead(s, y, dst);
        BlendRowFrom(s, 0, dst, TexelRow(*s.sh, v));
    }
}

#if defined(__SSE2__)
// The build's baseline is SSE2; the functions marked avx2 run only where the
// CPU has AVX2 (UseAvx2). Lambdas would not inherit the mark, hence none here.

// Blend4's arithmetic on sixteen 16-bit channels, each with its pixel's
// alpha in a: (t * 257) >> 16 with t = s * a + d * (255 - a) + 128.
__attribute__((target("avx2"))) inline __m256i BlendChannels8(__m256i s, __m256i d, __m256i a) {
    __m256i sa = _mm256_mullo_epi16(s, a);
    __m256i da = _mm256_mullo_epi16(d, _mm256_sub_epi16(_mm256_set1_epi16(255), a));
    __m256i t = _mm256_add_epi16(_mm256_add_epi16(sa, da), _mm256_set1_epi16(128));
    return _mm256_mulhi_epu16(t, _mm256_set1_epi16(257));
}

// Blend4 for eight pixels: eight opaque texels are copied, eight transparent
// ones skipped.
__attribute__((target("avx2"))) inline void Blend8(uint32_t* dst, __m256i src) {
    const __m256i alphaMask = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    __m256i alpha = _mm256_and_si256(src, alphaMask);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(alpha, alphaMask)) == -1) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), src);
        return;
    }
    if (_mm256_testz_si256(src, alphaMask))
        return;
    __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst));
    // Unpacking works within each 128-bit half: lo takes pixels 0 and 1 of
    // each half, hi pixels 2 and 3. The shuffles put each pixel's alpha in
    // the four 16-bit lanes of its channels.
    const __m256i spreadLo =
        _mm256_setr_epi8(3, -1, 3, -1, 3, -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1, 3, -1, 3, -1, 3,
                         -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1);
    const __m256i spreadHi =
        _mm256_setr_epi8(11, -1, 11, -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15, -1, 11, -1, 11,
                         -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15, -1);
    const __m256i zero = _mm256_setzero_si256();
    __m256i lo = BlendChannels8(_mm256_unpacklo_epi8(src, zero), _mm256_unpacklo_epi8(d, zero),
                                _mm256_shuffle_epi8(src, spreadLo));
    __m256i hi = BlendChannels8(_mm256_unpackhi_epi8(src, zero), _mm256_unpackhi_epi8(d, zero),
                                _mm256_shuffle_epi8(src, spreadHi));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                        _mm256_or_si256(_mm256_packus_epi16(lo, hi), alphaMask));
}

__attribute__((target("avx2"))) inline __m256i Texels8(const uint32_t* row,
                                                       const int32_t* columns) {
    return _mm256_setr_epi32(static_cast<int>(row[columns[0]]), static_cast<int>(row[columns[1]]),
                             static_cast<int>(row[columns[2]]), static_cast<int>(row[columns[3]]),
                             static_cast<int>(row[columns[4]]), static_cast<int>(row[columns[5]]),
                             static_cast<int>(row[columns[6]]), static_cast<int>(row[columns[7]]));
}

// Blend8 for sixteen pixels, where the CPU has AVX-512: sixteen opaque texels
// are copied, and each half of eight transparent ones leaves its pixels alone
// (as Blend8 leaves them). The others take one multiply-add per channel: with
// texel and pixel moved by -128 into signed bytes, s * a + d * (255 - a) is
// (s - 128) * a + (d - 128) * (255 - a) + 128 * 255, whose first part fits a
// signed 16-bit lane; adding 128 * 255 + 128 = 0x8000 flips the top bit, and
// (t * 257) >> 16 is Blend4's rounding.
__attribute__((target("avx512f,avx512bw"))) inline void Blend16(uint32_t* dst, __m512i src) {
    const __m512i alphaMask = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
    if (_mm512_cmpeq_epi32_mask(_mm512_and_si512(src, alphaMask), alphaMask) == 0xFFFF) {
        _mm512_storeu_si512(dst, src);
        return;
    }
    const __mmask16 seen = _mm512_test_epi32_mask(src, alphaMask);
    const __mmask16 written =
        static_cast<__mmask16>(((seen & 0xFFu) ? 0xFFu : 0u) | ((seen & 0xFF00u) ? 0xFF00u : 0u));
    if (written == 0)
        return;
    const __m512i bias = _mm512_set1_epi8(static_cast<char>(0x80));
    __m512i s = _mm512_xor_si512(src, bias), d = _mm512_xor_si512(_mm512_loadu_si512(dst), bias);
    // Each channel's weights (a, 255 - a) beside its (s, d): unpacking works
    // within each 128-bit lane, lo taking its pixels 0 and 1, hi 2 and 3.
    const __m512i spreadLo = _mm512_setr4_epi32(0x03030303, 0x03030303, 0x07070707, 0x07070707);
    const __m512i spreadHi = _mm512_setr4_epi32(0x0B0B0B0B, 0x0B0B0B0B, 0x0F0F0F0F, 0x0F0F0F0F);
    const __m512i invertSecond = _mm512_set1_epi16(static_cast<short>(0xFF00));
    __m512i wLo = _mm512_xor_si512(_mm512_shuffle_epi8(src, spreadLo), invertSecond);
    __m512i wHi = _mm512_xor_si512(_mm512_shuffle_epi8(src, spreadHi), invertSecond);
    const __m512i top = _mm512_set1_epi16(static_cast<short>(0x8000));
    const __m512i by257 = _mm512_set1_epi16(257);
    __m512i lo = _mm512_maddubs_epi16(wLo, _mm512_unpacklo_epi8(s, d));
    __m512i hi = _mm512_maddubs_epi16(wHi, _mm512_unpackhi_epi8(s, d));
    lo = _mm512_mulhi_epu16(_mm512_xor_si512(lo, top), by257);
    hi = _mm512_mulhi_epu16(_mm512_xor_si512(hi, top), by257);
    _mm512_mask_storeu_epi32(dst, written, _mm512_or_si512(_mm512_packus_epi16(lo, hi), alphaMask));
}

struct Blend8Texels {
    __attribute__((target("avx2"))) void operator()(uint32_t* dst, const uint32_t* texels) const {
        Blend8(dst, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(texels)));
    }
};
struct Blend16Texels {
    __attribute__((target("avx512f,avx512bw"))) void operator()(uint32_t* dst,
                                                                const uint32_t* texels) const {
        Blend16(dst, _mm512_loadu_si512(texels));
    }
};

// The rows of a contiguous sprite Pixels wide (the game's bullets and glyphs
// are 16, its ships 64), each row blended a group at a time: no loop over a
// row's length, no rest, and nothing of s read again in the loop (the
// stores could alias it). Inlined into a caller of the blend's instruction set.
template <int Pixels, int Group, class Blend>
[[gnu::always_inline]] inline void BlendGroupRows(const SpriteRows& s, Blend blend) {
    uint32_t* dst = s.dst;
    int64_t v = s.v;
    const int64_t dv = s.dv, w = s.sh->texWidth, h = s.sh->texHeight;
    const int32_t rows = s.rows, stride = s.stride;
    const uint32_t* const texels = s.sh->texels + s.first;
    for (int32_t y = 0; y < rows; ++y, dst += stride, v += dv) {
        if (y + PrefetchRows < rows)
            PrefetchRow(s, dst + static_cast<ptrdiff_t>(PrefetchRows) * stride);
        const uint32_t* row = texels + TexelIndex(v, h) * w;
        for (int i = 0; i < Pixels; i += Group)
            blend(dst + i, row + i);
    }
}

template <int Pixels> __attribute__((target("avx2"))) void BlendRowsBy8(const SpriteRows& s) {
    BlendGroupRows<Pixels, 8>(s, Blend8Texels{});
    _mm256_zeroupper(); // as BlendSpriteRowsAvx2
}

template <int Pixels>
__attribute__((target("avx512f,avx512bw"))) void BlendRowsBy16(const SpriteRows& s) {
    BlendGroupRows<Pixels, 16>(s, Blend16Texels{});
    _mm256_zeroupper();
}

bool CpuHasAvx512() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}

const bool HasAvx512 = CpuHasAvx512();
bool UseAvx512 = HasAvx512;

// The contiguous sprites of the widths the game draws, sixteen pixels at a
// time where the CPU has AVX-512; false for any other.
__attribute__((target("avx2"))) bool BlendSpriteGroups(const SpriteRows& s) {
    if (!s.contiguous)
        return false;
    switch (s.n) {
    case 8:
        BlendRowsBy8<8>(s);
        return true;
    case 16:
        UseAvx512 ? BlendRowsBy16<16>(s) : BlendRowsBy8<16>(s);
        return true;
    case 32:
        UseAvx512 ? BlendRowsBy16<32>(s) : BlendRowsBy8<32>(s);
        return true;
    case 64:
        UseAvx512 ? BlendRowsBy16<64>(s) : BlendRowsBy8<64>(s);
        return true;
    default:
        return false;
    }
}

// BlendSpriteRows eight pixels at a time; the rest of each row as there.
__attribute__((target("avx2"))) void BlendSpriteRowsAvx2(const SpriteRows& s) {
    if (BlendSpriteGroups(s))
        return;
    uint32_t* dst = s.dst;
    int64_t v = s.v;
    for (int32_t y = 0; y < s.rows; ++y, dst += s.stride, v += s.dv) {
        PrefetchAhead(s, y, dst);
        const uint32_t* row = TexelRow(*s.sh, v);
        int32_t i = 0;
        if (s.contiguous) {
            const uint32_t* texels = row + s.first;
            for (; i + 8 <= s.n; i += 8)
                Blend8(dst + i, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(texels + i)));
        } else {
            for (; i + 8 <= s.n; i += 8)
                Blend8(dst + i, Texels8(row, s.columns + i));
        }
        BlendRowFrom(s, i, dst, row);
    }
    // Leave with the upper register halves clear: SSE code that runs while
    // they are dirty is much slower, and the compiler does not always clear
    // them itself.
    _mm256_zeroupper();
}

bool CpuHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

// Chosen once, when the program starts.
const bool HasAvx2 = CpuHasAvx2();
bool UseAvx2 = HasAvx2;
#endif

// The game's sprites: textured, white vertex colour, source-alpha blending.
// The texel column of every pixel is the same on each row, so it is found
// once; each row then only looks up its texels and blends them.
void DrawSpriteRows(const Shader& sh, uint32_t* dst, int32_t stride, int32_t n, int32_t rows,
                    int64_t u, int64_t du, int64_t v, int64_t dv) {
    // An unscaled sprite, or one stretched by less than a texel over its
    // width, takes one texel after the other from its first column without
    // wrapping: no table of columns is needed then.
    const int64_t one = int64_t{1} << 32, stretch = du - one;
    const bool contiguous = stretch >= 0 && stretch < one &&
                            (u & (one - 1)) + (n - 1) * stretch < one &&
                            ((u + (n - 1) * du) >> 32) < sh.texWidth;
    const int64_t first = u >> 32;
    std::array<int32_t, MaxSpriteColumns> columns;
    if (!contiguous)
        for (int32_t i = 0; i < n; ++i, u += du)
            columns[i] = static_cast<int32_t>(TexelIndex(u, sh.texWidth));
    const SpriteRows s{&sh, dst, stride, n, rows, v, dv, contiguous, first, columns.data()};
    PrefetchFirstRows(s);
#if defined(__SSE2__)
    // A sprite narrower than eight pixels has no group for AVX2, only its
    // entry and exit costs (the game's stars are one to three pixels wide).
    if (UseAvx2 && n >= 8) {
        BlendSpriteRowsAvx2(s);
        return;
    }
#endif
    BlendSpriteRows(s);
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
    int32_t left = CeilClamped(std::min(x0, x1), 0, target.Width);
    int32_t right = CeilClamped(std::max(x0, x1), 0, target.Width);
    int32_t top = CeilClamped(std::min(y0, y1), 0, target.Height);
    int32_t bottom = CeilClamped(std::max(y0, y1), 0, target.Height);
    if (left >= right || top >= bottom)
        return true;
    Drew(target, left, top, right, bottom);
    // u follows x alone and v follows y alone: the u positions are the same
    // on every row and v steps once per row.
    int64_t u = 0, du = 0, rowV = 0, rowStep = 0;
    if (sh.texels) {
        double dudx = (b.U - static_cast<double>(a.U)) / (x1 - x0);
        double dvdy = (c.V - static_cast<double>(a.V)) / (y1 - y0);
        TexelPositions(a.U + (left - x0) * dudx, dudx, sh.texWidth, right - left, u, du);
        TexelPositions(a.V + (top - y0) * dvdy, dvdy, sh.texHeight, bottom - top, rowV, rowStep);
    }
    uint32_t* dst = target.Pixels + static_cast<size_t>(top) * target.Width + left;
    const int32_t n = right - left;
    if (sh.blend == BlendMode::SrcAlpha && sh.texels && a.Colour == 0xFFFFFFFFu &&
        sh.colourOp != StageOp::Diffuse && sh.alphaOp != StageOp::Diffuse &&
        n <= MaxSpriteColumns) {
        DrawSpriteRows(sh, dst, target.Width, n, bottom - top, u, du, rowV, rowStep);
        return true;
    }
    SpanStart s;
    s.u = u;
    s.du = du;
    const SpanFunction span = SelectSpan(sh, false, false);
    for (int32_t y = top; y < bottom; ++y, dst += target.Width) {
        span(sh, dst, n, s, a.Colour, sh.texels ? TexelRow(sh, rowV) : nullptr);
        rowV += rowStep;
    }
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
    if (left >= right || top >= bottom)
        return;
    Drew(target, left, top, right, bottom);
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
    size_t rowPixels = static_cast<size_t>(target.Width), total = rowPixels * target.Height;
    if (total == 0)
        return;
    // The top byte carries nothing (X8R8G8B8), so a grey (black above all)
    // is a plain byte fill.
    const bool grey = (colour & 0xFFFFFFu) == (colour & 0xFFu) * 0x010101u;
    const uint32_t pixel = grey ? (colour & 0xFFu) * 0x01010101u : colour | 0xFF000000u;
    DrawnArea* drawn = DrawnIn(target);
    if (drawn && RefillDrawn(*drawn, target.Pixels, target.Width, target.Height, pixel))
        return;
    if (grey) {
        std::memset(target.Pixels, static_cast<int>(colour & 0xFFu), total * sizeof(uint32_t));
    } else {
        // One row filled, then copied over the rest in doubling blocks.
        std::fill_n(target.Pixels, rowPixels, pixel);
        for (size_t done = rowPixels; done < total;) {
            size_t n = std::min(done, total - done);
            std::memcpy(target.Pixels + done, target.Pixels, n * sizeof(uint32_t));
            done += n;
        }
    }
    if (drawn)
        FilledWhole(*drawn, pixel);
}

void RasterClearRect(const RasterTarget& target, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                     uint32_t colour) {
    x1 = std::clamp(x1, 0, target.Width);
    x2 = std::clamp(x2, 0, target.Width);
    y1 = std::clamp(y1, 0, target.Height);
    y2 = std::clamp(y2, 0, target.Height);
    if (x2 <= x1 || y2 <= y1)
        return;
    Drew(target, x1, y1, x2, y2);
    for (int32_t y = y1; y < y2; ++y)
        std::fill_n(target.Pixels + static_cast<size_t>(y) * target.Width + x1, x2 - x1,
                    colour | 0xFF000000u);
}

bool RasterSupports(const RasterStates& states) {
    auto opSupported = [](uint32_t op) {
        return op == D3DTOP_DISABLE || op == D3DTOP_SELECTARG1 || op == D3DTOP_SELECTARG2 ||
               op == D3DTOP_MODULATE;
    };
    auto factorSupported = [](uint32_t f) {
        return f == D3DBLEND_ZERO || f == D3DBLEND_ONE || f == D3DBLEND_SRCALPHA ||
               f == D3DBLEND_INVSRCALPHA;
    };
    return opSupported(states.ColourOp) && opSupported(states.AlphaOp) &&
           (!states.Blend ||
            (factorSupported(states.SrcBlend) && factorSupported(states.DestBlend)));
}

void RasterDrawStrip(const RasterTarget& target, const RasterStates& states,
                     const TLVertex* vertices, uint32_t primitiveCount) {
    Shader sh = MakeShader(states);
    if (primitiveCount == 2 && DrawRectangle(target, sh, vertices))
        return;
    for (uint32_t i = 0; i < primitiveCount; ++i)
        DrawTriangle(target, sh, vertices[i], vertices[i + 1], vertices[i + 2]);
}

bool RasterAllowAvx2(bool allowed) {
#if defined(__SSE2__)
    UseAvx2 = allowed && HasAvx2;
    return UseAvx2;
#else
    (void)allowed;
    return false;
#endif
}

bool RasterAllowAvx512(bool allowed) {
#if defined(__SSE2__)
    UseAvx512 = allowed && HasAvx512;
    return UseAvx512;
#else
    (void)allowed;
    return false;
#endif
}
