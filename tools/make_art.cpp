// Draws the game's sprites, the title image and the desktop icon.
//
// Usage: make_art <graphics directory> [<icons directory>]
//
// Writes 1.png .. 7.png into the graphics directory, and the icon (the ship on
// a small badge) in the desktop's usual sizes as <icons directory>/NxN/vorlane.png,
// by default under <graphics directory>/../icons.
//
// Every shape is a signed distance function in design units; a canvas maps
// design units to pixels and fills each pixel from a supersampled coverage, so
// the images are crisp at their final size (the game draws them unscaled with
// point sampling) while edges still get partial alpha. Backgrounds stay at
// alpha 0. The output depends on nothing but this code.

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Vec {
    double x;
    double y;
};

// A colour with straight alpha, each channel 0..1.
struct Rgba {
    double r;
    double g;
    double b;
    double a;
};

Rgba Rgb(int r, int g, int b, double a = 1.0) {
    return {r / 255.0, g / 255.0, b / 255.0, a};
}

Rgba Mix(Rgba p, Rgba q, double t) {
    t = std::clamp(t, 0.0, 1.0);
    return {p.r + (q.r - p.r) * t, p.g + (q.g - p.g) * t, p.b + (q.b - p.b) * t,
            p.a + (q.a - p.a) * t};
}

// Negative inside, positive outside, roughly the distance to the edge.
using Sdf = std::function<double(double, double)>;
using Paint = std::function<Rgba(double, double)>;

Paint Flat(Rgba c) {
    return [c](double, double) { return c; };
}

// Gradient through evenly spaced stops along the line from a to b.
Paint Linear(Vec a, Vec b, std::vector<Rgba> stops) {
    return [a, b, stops](double x, double y) {
        double dx = b.x - a.x;
        double dy = b.y - a.y;
        double t = ((x - a.x) * dx + (y - a.y) * dy) / (dx * dx + dy * dy);
        t = std::clamp(t, 0.0, 1.0) * static_cast<double>(stops.size() - 1);
        size_t i = std::min(static_cast<size_t>(t), stops.size() - 2);
        return Mix(stops[i], stops[i + 1], t - static_cast<double>(i));
    };
}

Paint Radial(Vec c, double radius, std::vector<Rgba> stops) {
    return [c, radius, stops](double x, double y) {
        double t = std::hypot(x - c.x, y - c.y) / radius;
        t = std::clamp(t, 0.0, 1.0) * static_cast<double>(stops.size() - 1);
        size_t i = std::min(static_cast<size_t>(t), stops.size() - 2);
        return Mix(stops[i], stops[i + 1], t - static_cast<double>(i));
    };
}

// Exact distance to a simple polygon (any winding), sign from the even-odd rule.
Sdf Polygon(std::vector<Vec> v) {
    return [v](double x, double y) {
        double best = 1e30;
        bool inside = false;
        for (size_t i = 0, j = v.size() - 1; i < v.size(); j = i++) {
            Vec e{v[j].x - v[i].x, v[j].y - v[i].y};
            Vec w{x - v[i].x, y - v[i].y};
            double t = std::clamp((w.x * e.x + w.y * e.y) / (e.x * e.x + e.y * e.y), 0.0, 1.0);
            best = std::min(best, std::hypot(w.x - e.x * t, w.y - e.y * t));
            if ((v[i].y > y) != (v[j].y > y) &&
                x < (v[j].x - v[i].x) * (y - v[i].y) / (v[j].y - v[i].y) + v[i].x) {
                inside = !inside;
            }
        }
        return inside ? -best : best;
    };
}

// A polygon symmetric about the vertical line x = axis, from its right half
// listed top to bottom.
Sdf Mirrored(double axis, const std::vector<Vec>& right) {
    std::vector<Vec> all = right;
    for (auto it = right.rbegin(); it != right.rend(); ++it) {
        if (std::abs(it->x - axis) > 1e-9) {
            all.push_back({2 * axis - it->x, it->y});
        }
    }
    return Polygon(all);
}

Sdf Ellipse(double cx, double cy, double rx, double ry) {
    return [=](double x, double y) {
        double k = std::hypot((x - cx) / rx, (y - cy) / ry);
        return (k - 1.0) * std::min(rx, ry);
    };
}

Sdf Box(double x0, double y0, double x1, double y1) {
    return Polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

Sdf Union(std::vector<Sdf> parts) {
    return [parts](double x, double y) {
        double d = 1e30;
        for (const Sdf& p : parts) {
            d = std::min(d, p(x, y));
        }
        return d;
    };
}

Sdf Subtract(Sdf a, Sdf b) {
    return [a, b](double x, double y) { return std::max(a(x, y), -b(x, y)); };
}

Sdf Intersect(Sdf a, Sdf b) {
    return [a, b](double x, double y) { return std::max(a(x, y), b(x, y)); };
}

Sdf Grow(Sdf a, double r) {
    return [a, r](double x, double y) { return a(x, y) - r; };
}

Sdf Translate(Sdf a, double dx, double dy) {
    return [a, dx, dy](double x, double y) { return a(x - dx, y - dy); };
}

// An RGBA image with premultiplied float pixels and a mapping from design
// units to pixels: pixel = design * scale + offset.
struct Canvas {
    int Width;
    int Height;
    double ScaleFactor = 1.0;
    double OffsetX = 0.0;
    double OffsetY = 0.0;
    std::vector<Rgba> Pixels; // premultiplied

    Canvas(int w, int h) : Width(w), Height(h), Pixels(static_cast<size_t>(w * h), {0, 0, 0, 0}) {}
};

void Blend(Rgba& dst, Rgba src, double coverage) {
    double a = src.a * coverage;
    dst.r = src.r * a + dst.r * (1 - a);
    dst.g = src.g * a + dst.g * (1 - a);
    dst.b = src.b * a + dst.b * (1 - a);
    dst.a = a + dst.a * (1 - a);
}

constexpr int Samples = 6; // per pixel side

// Fills a shape: each pixel gets the paint at its centre, weighted by the
// share of its subsamples that fall inside the shape.
void Fill(Canvas& c, const Sdf& shape, const Paint& paint) {
    for (int py = 0; py < c.Height; ++py) {
        for (int px = 0; px < c.Width; ++px) {
            int hits = 0;
            for (int sy = 0; sy < Samples; ++sy) {
                for (int sx = 0; sx < Samples; ++sx) {
                    double x = (px + (sx + 0.5) / Samples - c.OffsetX) / c.ScaleFactor;
                    double y = (py + (sy + 0.5) / Samples - c.OffsetY) / c.ScaleFactor;
                    if (shape(x, y) < 0) {
                        ++hits;
                    }
                }
            }
            if (hits > 0) {
                double x = (px + 0.5 - c.OffsetX) / c.ScaleFactor;
                double y = (py + 0.5 - c.OffsetY) / c.ScaleFactor;
                Blend(c.Pixels[static_cast<size_t>(py * c.Width + px)], paint(x, y),
                      hits / double(Samples * Samples));
            }
        }
    }
}

void Fill(Canvas& c, const Sdf& shape, Rgba colour) {
    Fill(c, shape, Flat(colour));
}

// A soft halo around a shape: full strength inside, fading out over radius.
void Glow(Canvas& c, const Sdf& shape, Rgba colour, double radius) {
    for (int py = 0; py < c.Height; ++py) {
        for (int px = 0; px < c.Width; ++px) {
            double x = (px + 0.5 - c.OffsetX) / c.ScaleFactor;
            double y = (py + 0.5 - c.OffsetY) / c.ScaleFactor;
            double d = std::max(shape(x, y), 0.0) / radius;
            if (d < 1.0) {
                double k = (1 - d) * (1 - d);
                Blend(c.Pixels[static_cast<size_t>(py * c.Width + px)], colour, k);
            }
        }
    }
}

// Copies another canvas into this one at (x, y), source over.
void Paste(Canvas& dst, const Canvas& src, int x, int y) {
    for (int py = 0; py < src.Height; ++py) {
        for (int px = 0; px < src.Width; ++px) {
            const Rgba& s = src.Pixels[static_cast<size_t>(py * src.Width + px)];
            Rgba& d = dst.Pixels[static_cast<size_t>((py + y) * dst.Width + px + x)];
            d.r = s.r + d.r * (1 - s.a);
            d.g = s.g + d.g * (1 - s.a);
            d.b = s.b + d.b * (1 - s.a);
            d.a = s.a + d.a * (1 - s.a);
        }
    }
}

unsigned char ToByte(double v) {
    return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

bool SavePng(const Canvas& c, const std::string& path) {
    std::vector<unsigned char> rgba(static_cast<size_t>(c.Width * c.Height * 4));
    for (size_t i = 0; i < c.Pixels.size(); ++i) {
        const Rgba& p = c.Pixels[i];
        unsigned char a = ToByte(p.a);
        // Fully transparent pixels are stored as 0, 0, 0, 0.
        if (a != 0) {
            rgba[i * 4 + 0] = ToByte(p.r / p.a);
            rgba[i * 4 + 1] = ToByte(p.g / p.a);
            rgba[i * 4 + 2] = ToByte(p.b / p.a);
        }
        rgba[i * 4 + 3] = a;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(c.Width);
    image.height = static_cast<png_uint_32>(c.Height);
    image.format = PNG_FORMAT_RGBA;
    if (png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr) == 0) {
        std::fprintf(stderr, "make_art: cannot write %s: %s\n", path.c_str(), image.message);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The player ship, in a 64 x 64 frame, nose up, symmetric about x = 32.

void DrawFlame(Canvas& c, double x, double top, double length, double width, bool bright) {
    Sdf outer = Polygon({{x - width, top},
                         {x + width, top},
                         {x + width * 0.6, top + length * 0.45},
                         {x, top + length},
                         {x - width * 0.6, top + length * 0.45}});
    Sdf core = Polygon({{x - width * 0.5, top},
                        {x + width * 0.5, top},
                        {x + width * 0.25, top + length * 0.4},
                        {x, top + length * 0.62},
                        {x - width * 0.25, top + length * 0.4}});
    Rgba hot = bright ? Rgb(255, 255, 235) : Rgb(255, 245, 190);
    Glow(c, outer, Rgb(255, 110, 20, bright ? 0.55 : 0.4), 2.2);
    Fill(c, outer,
         Linear({x, top}, {x, top + length},
                {Rgb(255, 220, 90), Rgb(255, 140, 30), Rgb(230, 60, 20, 0.85)}));
    Fill(c, core, Linear({x, top}, {x, top + length * 0.62}, {hot, Rgb(255, 220, 120)}));
}

void DrawShip(Canvas& c, int frame) {
    const double ax = 32.0;
    // Exhaust first, so the hull covers the top of the flames.
    if (frame == 0) {
        DrawFlame(c, 27.0, 49.0, 9.0, 2.6, false);
        DrawFlame(c, 37.0, 49.0, 9.0, 2.6, false);
    } else {
        DrawFlame(c, 27.0, 49.0, 13.0, 3.0, true);
        DrawFlame(c, 37.0, 49.0, 13.0, 3.0, true);
    }

    Sdf wings = Mirrored(
        ax, {{ax, 18}, {36, 18}, {55, 38}, {58, 45}, {57, 48}, {45, 47}, {37, 44}, {ax, 44}});
    Sdf fins = Union({Polygon({{37, 38}, {44, 46}, {45, 52}, {38, 50}}),
                      Polygon({{27, 38}, {20, 46}, {19, 52}, {26, 50}})});
    Sdf cannons = Union({Box(54.5, 28, 57.5, 46), Box(6.5, 28, 9.5, 46)});
    Sdf hull = Mirrored(ax, {{ax, 3},
                             {34, 7},
                             {36, 15},
                             {37.5, 26},
                             {38, 38},
                             {40, 42},
                             {40.5, 50},
                             {34.5, 50},
                             {34, 47},
                             {ax, 47}});
    Sdf pods = Union({Box(24.5, 42, 29.5, 50), Box(34.5, 42, 39.5, 50)});
    Sdf body = Union({wings, fins, cannons, hull, pods});

    // A dark rim keeps the silhouette readable against bright stars.
    Fill(c, Grow(body, 0.9), Rgb(18, 24, 44));

    Paint metal =
        Linear({8, 20}, {56, 48}, {Rgb(236, 242, 250), Rgb(176, 188, 210), Rgb(104, 116, 146)});
    Paint darkMetal =
        Linear({8, 20}, {56, 48}, {Rgb(150, 162, 190), Rgb(96, 108, 140), Rgb(60, 68, 98)});
    Fill(c, cannons, darkMetal);
    Fill(c, fins, darkMetal);
    Fill(c, wings, metal);
    // Blue stripes along the leading edges of the wings.
    Sdf stripes = Intersect(wings, Union({Polygon({{38, 22}, {55, 39}, {54, 42}, {37, 26}}),
                                          Polygon({{26, 22}, {9, 39}, {10, 42}, {27, 26}})}));
    Fill(c, stripes, Linear({10, 30}, {54, 30}, {Rgb(70, 150, 255), Rgb(30, 80, 210)}));
    // Red wing tips.
    Fill(c, Union({Box(54.5, 28, 57.5, 31), Box(6.5, 28, 9.5, 31)}), Rgb(255, 70, 60));
    Fill(c, pods, darkMetal);
    Fill(c, hull, metal);
    // Ridge highlight down the spine and a shaded right side.
    Fill(c, Intersect(hull, Box(30.6, 0, 31.8, 64)), Rgb(255, 255, 255, 0.55));
    Fill(c, Intersect(hull, Box(35.2, 0, 64, 64)), Rgb(40, 50, 90, 0.35));
    // Nozzles.
    Fill(c, Union({Box(25.5, 47, 28.5, 50.2), Box(35.5, 47, 38.5, 50.2)}), Rgb(40, 44, 60));
    // Cockpit canopy with a glint.
    Fill(c, Grow(Ellipse(ax, 20, 2.6, 6.2), 0.8), Rgb(20, 30, 60));
    Fill(c, Ellipse(ax, 20, 2.6, 6.2),
         Linear({ax, 14}, {ax, 26}, {Rgb(150, 240, 255), Rgb(40, 140, 230), Rgb(20, 40, 120)}));
    Fill(c, Ellipse(31.2, 17.5, 0.9, 2.0), Rgb(255, 255, 255, 0.9));
}

Canvas MakeShip() {
    Canvas sheet(128, 64);
    for (int frame = 0; frame < 2; ++frame) {
        Canvas c(64, 64);
        DrawShip(c, frame);
        Paste(sheet, c, frame * 64, 0);
    }
    return sheet;
}

// ---------------------------------------------------------------------------
// The enemy: a purple and red alien craft, 64 x 64, pointing down.

Canvas MakeEnemy() {
    Canvas c(64, 64);
    const double ax = 32.0;
    // Swept-forward claws reaching down on both sides.
    Sdf claws = Mirrored(
        ax,
        {{ax, 30}, {44, 18}, {55, 14}, {60, 24}, {56, 42}, {50, 56}, {47, 47}, {46, 34}, {ax, 40}});
    Sdf shell = Ellipse(ax, 27, 17, 15);
    Sdf spikes = Mirrored(ax, {{ax, 36}, {38, 38}, {35, 58}, {ax, 61}});
    Sdf crest = Mirrored(ax, {{ax, 4}, {36, 9}, {ax, 14}});
    Sdf body = Union({claws, shell, spikes, crest});

    Glow(c, body, Rgb(200, 40, 160, 0.28), 2.0);
    Fill(c, Grow(body, 0.9), Rgb(30, 6, 30));
    Fill(c, claws,
         Linear({ax, 14}, {ax, 56}, {Rgb(170, 40, 200), Rgb(110, 20, 140), Rgb(60, 10, 80)}));
    // Red claw tips.
    Fill(c, Intersect(claws, Box(0, 44, 64, 64)),
         Linear({0, 44}, {0, 56}, {Rgb(255, 70, 60), Rgb(200, 20, 40)}));
    Fill(c, spikes, Linear({ax, 36}, {ax, 61}, {Rgb(230, 60, 80), Rgb(150, 10, 40)}));
    Fill(c, crest, Rgb(220, 70, 220));
    Fill(c, shell, Radial({27, 19}, 24, {Rgb(220, 120, 240), Rgb(130, 40, 170), Rgb(50, 10, 70)}));
    // An armour rib on the shell.
    Fill(c, Subtract(Intersect(shell, Ellipse(ax, 27, 13, 11.5)), Ellipse(ax, 27, 12, 10.5)),
         Rgb(40, 8, 60, 0.8));
    // The glowing eye facing the player.
    Glow(c, Ellipse(ax, 31, 5, 4), Rgb(255, 150, 40, 0.6), 3.0);
    Fill(c, Grow(Ellipse(ax, 31, 5, 4), 0.8), Rgb(40, 0, 20));
    Fill(c, Ellipse(ax, 31, 5, 4),
         Radial({ax, 32}, 5.5, {Rgb(255, 255, 200), Rgb(255, 190, 40), Rgb(230, 60, 20)}));
    Fill(c, Ellipse(30.5, 29.8, 1.2, 0.9), Rgb(255, 255, 255, 0.9));
    // Side lights.
    Fill(c, Ellipse(20, 24, 1.4, 1.4), Rgb(120, 255, 160));
    Fill(c, Ellipse(44, 24, 1.4, 1.4), Rgb(120, 255, 160));
    return c;
}

// ---------------------------------------------------------------------------
// Bullets, 16 x 16, centred.

Canvas MakePlayerBullet() {
    Canvas c(16, 16);
    Sdf bolt = Ellipse(8, 8, 1.5, 6.5);
    Glow(c, Ellipse(8, 8, 2.2, 6.8), Rgb(60, 200, 255, 0.7), 2.6);
    Fill(c, Ellipse(8, 8, 2.4, 7.0), Rgb(90, 220, 255));
    Fill(c, bolt, Linear({8, 1}, {8, 15}, {Rgb(255, 255, 255), Rgb(200, 250, 255)}));
    return c;
}

Canvas MakeEnemyBullet() {
    Canvas c(16, 16);
    Sdf orb = Ellipse(8, 8, 4.9, 4.9);
    Glow(c, orb, Rgb(255, 40, 20, 0.6), 2.8);
    Fill(c, orb,
         Radial({7.2, 7.2}, 5.8, {Rgb(255, 255, 210), Rgb(255, 170, 40), Rgb(230, 40, 20)}));
    return c;
}

// ---------------------------------------------------------------------------
// The star: drawn shrunk to 1 to 3 pixels with point sampling, so every texel
// must be bright and opaque.

Canvas MakeStar() {
    Canvas c(8, 8);
    Fill(c, Box(-1, -1, 9, 9), Radial({4, 4}, 6, {Rgb(255, 255, 255), Rgb(222, 232, 255)}));
    return c;
}

// An explosion frame; registered with the others but not shown.
Canvas MakeExplosion() {
    Canvas c(64, 64);
    std::vector<Vec> star;
    for (int i = 0; i < 24; ++i) {
        double a = i * std::numbers::pi / 12.0;
        double r = (i % 2 == 0) ? 27.0 - (i % 4) * 2.5 : 13.0;
        star.push_back({32 + r * std::sin(a), 32 - r * std::cos(a)});
    }
    Sdf burst = Polygon(star);
    Glow(c, burst, Rgb(255, 80, 20, 0.5), 3.0);
    Fill(c, burst, Radial({32, 32}, 27, {Rgb(255, 255, 220), Rgb(255, 200, 60), Rgb(240, 80, 20)}));
    Fill(c, Ellipse(32, 32, 8, 8), Rgb(255, 255, 240, 0.9));
    return c;
}

// ---------------------------------------------------------------------------
// The title: VORLANE in angular, slanted capitals with a chrome gradient, a
// dark outline and a blue glow.

constexpr double LetterH = 42.0; // cap height, design units = pixels
constexpr double Stroke = 8.0;

Sdf LetterV(double w) {
    return Polygon({{0, 0},
                    {Stroke + 1, 0},
                    {w / 2, LetterH - 13},
                    {w - Stroke - 1, 0},
                    {w, 0},
                    {w / 2 + 5, LetterH},
                    {w / 2 - 5, LetterH}});
}

// A rectangle with cut corners (top left, top right, bottom right, bottom left).
Sdf Chamfered(double x0, double y0, double x1, double y1, double tl, double tr, double br,
              double bl) {
    return Polygon({{x0 + tl, y0},
                    {x1 - tr, y0},
                    {x1, y0 + tr},
                    {x1, y1 - br},
                    {x1 - br, y1},
                    {x0 + bl, y1},
                    {x0, y1 - bl},
                    {x0, y0 + tl}});
}

Sdf LetterO(double w) {
    return Subtract(Chamfered(0, 0, w, LetterH, 10, 10, 10, 10),
                    Chamfered(Stroke, Stroke, w - Stroke, LetterH - Stroke, 4, 4, 4, 4));
}

Sdf LetterR(double w) {
    double mid = LetterH * 0.56;
    Sdf bowl = Subtract(Chamfered(0, 0, w, mid + Stroke / 2, 0, 10, 6, 0),
                        Chamfered(Stroke, Stroke, w - Stroke, mid - Stroke / 2, 0, 4, 2, 0));
    Sdf stem = Box(0, 0, Stroke, LetterH);
    Sdf leg = Polygon(
        {{w - Stroke - 8, mid}, {w - Stroke + 2, mid}, {w, LetterH}, {w - Stroke - 1, LetterH}});
    return Union({bowl, stem, leg});
}

Sdf LetterL(double w) {
    return Union(
        {Box(0, 0, Stroke, LetterH), Chamfered(0, LetterH - Stroke, w, LetterH, 0, 0, 0, 0)});
}

Sdf LetterA(double w) {
    Sdf outer = Chamfered(0, 0, w, LetterH, 12, 12, 0, 0);
    Sdf hole = Chamfered(Stroke, Stroke, w - Stroke, LetterH * 0.5, 5, 5, 0, 0);
    Sdf notch = Box(Stroke, LetterH * 0.5 + Stroke - 1, w - Stroke, LetterH + 1);
    return Subtract(Subtract(outer, hole), notch);
}

Sdf LetterN(double w) {
    Sdf diag = Polygon({{0, 0},
                        {Stroke + 2, 0},
                        {w, LetterH - 4},
                        {w, LetterH},
                        {w - Stroke - 2, LetterH},
                        {0, 4}});
    return Union({Box(0, 0, Stroke, LetterH), Box(w - Stroke, 0, w, LetterH), diag});
}

Sdf LetterE(double w) {
    double mid = LetterH / 2;
    return Union({Chamfered(0, 0, w, Stroke, 0, 0, 0, 0), Box(0, 0, Stroke, LetterH),
                  Box(0, mid - Stroke / 2 + 0.5, w - 5, mid + Stroke / 2 - 0.5),
                  Box(0, LetterH - Stroke, w, LetterH)});
}

// Slants a shape to the right: the top moves right by slant x the height.
Sdf Slant(Sdf a, double slant, double baseline) {
    return [a, slant, baseline](double x, double y) {
        return a(x - (baseline - y) * slant, y) * 0.98;
    };
}

Canvas MakeTitle() {
    const int width = 256;
    const int height = 64;
    Canvas c(width, height);
    const double widths[7] = {30, 30, 28, 24, 30, 28, 25};
    const double gap = 4.0;
    const double slant = 0.2;
    double total = gap * 6 + LetterH * slant;
    for (double w : widths) {
        total += w;
    }
    double x = (width - total) / 2;
    // Near the top: the final score line is drawn 60 pixels below the image's top.
    const double top = 7.0;
    std::vector<Sdf> letters;
    Sdf (*makers[7])(double) = {LetterV, LetterO, LetterR, LetterL, LetterA, LetterN, LetterE};
    for (int i = 0; i < 7; ++i) {
        letters.push_back(Translate(makers[i](widths[i]), x, top));
        x += widths[i] + gap;
    }
    Sdf word = Slant(Union(letters), slant, top + LetterH);

    Glow(c, Grow(word, 2.0), Rgb(40, 120, 255, 0.75), 6.5);
    Glow(c, Grow(word, 2.0), Rgb(140, 220, 255, 0.5), 3.0);
    Fill(c, Grow(word, 2.2), Rgb(6, 10, 40));
    double t0 = top;
    double t1 = top + LetterH;
    // Chrome: pale sky fading to blue above a horizon line, deep blue rising
    // to cyan below it.
    Paint chrome = [t0, t1](double, double y) {
        double t = (y - t0) / (t1 - t0);
        if (t < 0.52) {
            return Mix(Rgb(255, 255, 255), Rgb(110, 160, 255), t / 0.52);
        }
        return Mix(Rgb(20, 40, 150), Rgb(150, 235, 255), (t - 0.52) / 0.48);
    };
    Fill(c, word, chrome);
    // A thin bright edge along the horizon line.
    Fill(c, Intersect(word, Box(0, t0 + LetterH * 0.52, width, t0 + LetterH * 0.52 + 1.0)),
         Rgb(255, 255, 255, 0.6));
    return c;
}

// ---------------------------------------------------------------------------
// The desktop icon: the ship, twice its size, on a dark round badge. It is
// designed at 128 x 128 and drawn at each size from the shapes, not scaled
// from pixels.

Canvas MakeIcon(int size) {
    const double k = size / 128.0;
    Canvas c(size, size);
    c.ScaleFactor = k;
    Fill(c, Chamfered(2, 2, 126, 126, 24, 24, 24, 24),
         Radial({64, 40}, 100, {Rgb(30, 50, 110), Rgb(10, 14, 40), Rgb(4, 6, 20)}));
    // Below 48 pixels a star would be a speck that only blurs the badge.
    if (size >= 48) {
        const Vec stars[] = {{20, 24},  {100, 18}, {108, 70}, {16, 84},
                             {90, 104}, {34, 110}, {72, 12}};
        for (const Vec& s : stars) {
            Fill(c, Box(s.x, s.y, s.x + 2, s.y + 2), Rgb(230, 238, 255));
        }
    }
    Canvas ship(size, size);
    ship.ScaleFactor = 1.8 * k;
    ship.OffsetX = (64 - 32 * 1.8) * k;
    ship.OffsetY = 6 * k;
    DrawShip(ship, 1);
    Paste(c, ship, 0, 0);
    return c;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: make_art <graphics directory> [<icons directory>]\n");
        return 2;
    }
    std::filesystem::path dir = argv[1];
    std::filesystem::path icons = argc == 3 ? std::filesystem::path(argv[2]) : dir / ".." / "icons";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);

    const std::pair<const char*, Canvas> images[] = {
        {"1.png", MakeShip()},      {"2.png", MakePlayerBullet()}, {"3.png", MakeStar()},
        {"4.png", MakeExplosion()}, {"5.png", MakeEnemy()},        {"6.png", MakeEnemyBullet()},
        {"7.png", MakeTitle()},
    };
    bool ok = true;
    for (const auto& [name, canvas] : images) {
        ok = SavePng(canvas, (dir / name).string()) && ok;
    }
    for (int size : {16, 32, 48, 64, 128, 256}) {
        std::string sizeName = std::to_string(size) + "x" + std::to_string(size);
        std::filesystem::create_directories(icons / sizeName, ec);
        ok = SavePng(MakeIcon(size), (icons / sizeName / "vorlane.png").string()) && ok;
    }
    return ok ? 0 : 1;
}
