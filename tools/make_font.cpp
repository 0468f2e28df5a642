// Renders the game's bitmap font: font.png (a 16 x 16 grid of 16 x 16 pixel
// cells for the codes 32..255) and font.dat (sizes, first code, advances and
// the glyph quads).
//
// Usage: make_font <graphics directory> [<TrueType file>]
//
// Codes 128..255 are rendered as the Unicode code points of the same number
// (Latin-1). Each glyph is white with its coverage as alpha on a fully
// transparent background, drawn from the pen origin at the left of its cell
// on a common baseline, because the game draws every character as a whole
// cell and moves the pen by that character's advance.

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* DefaultFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr int ImageWidth = 256;
constexpr int ImageHeight = 256;
constexpr int CellWidth = 16;
constexpr int CellHeight = 16;
constexpr int FirstChar = 32;
constexpr int Columns = ImageWidth / CellWidth;
constexpr int PixelSize = 13;
constexpr int Baseline = 13; // pixel row of the baseline inside a cell
constexpr size_t DatSize = 28945;
// Ink left of the pen above this summed coverage (a quarter of a pixel) is
// worth keeping.
constexpr int VisibleInk = 64;

void PutInt32(std::vector<unsigned char>& out, int32_t v) {
    auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<unsigned char>(u >> (8 * i)));
    }
}

void PutFloat(std::vector<unsigned char>& out, float f) {
    uint32_t u = 0;
    std::memcpy(&u, &f, 4);
    PutInt32(out, static_cast<int32_t>(u));
}

// The quad of one character's cell at the origin, as the game builds it at
// load time: top-left, top-right, bottom-left, bottom-right, opaque black.
void PutGlyphQuad(std::vector<unsigned char>& out, int code) {
    const float stepU = static_cast<float>(double(CellWidth) / ImageWidth);
    const float stepV = static_cast<float>(double(CellHeight) / ImageHeight);
    int cell = code - FirstChar;
    int row = cell / Columns;
    int column = cell - row * Columns;
    float u0 = static_cast<float>(column * double(stepU));
    float v0 = static_cast<float>(row * double(stepV));
    const float xs[4] = {0, CellWidth, 0, CellWidth};
    const float ys[4] = {0, 0, CellHeight, CellHeight};
    const float us[4] = {u0, stepU + u0, u0, stepU + u0};
    const float vs[4] = {v0, v0, stepV + v0, stepV + v0};
    for (int k = 0; k < 4; ++k) {
        PutFloat(out, xs[k]);
        PutFloat(out, ys[k]);
        PutFloat(out, 0.0f);
        PutFloat(out, 1.0f);
        PutInt32(out, static_cast<int32_t>(0xFF000000u));
        PutFloat(out, us[k]);
        PutFloat(out, vs[k]);
    }
}

bool WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::perror(path.c_str());
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "make_font: cannot write %s\n", path.c_str());
    }
    return ok;
}

// Summed coverage of the first `columns` columns of a glyph bitmap.
int LeftOverhangInk(const FT_Bitmap& bitmap, int columns) {
    int ink = 0;
    for (unsigned int r = 0; r < bitmap.rows; ++r) {
        for (unsigned int col = 0; col < bitmap.width && static_cast<int>(col) < columns; ++col) {
            ink += bitmap.buffer[static_cast<int>(r) * bitmap.pitch + col];
        }
    }
    return ink;
}

// Copies the rendered glyph bitmap into the cell at (cellX, cellY), clipped
// to the cell. Coverage becomes alpha; the colour stays white. Returns the
// summed coverage that fell outside the cell.
int PutGlyph(std::vector<unsigned char>& rgba, const FT_Bitmap& bitmap, int left, int top,
             int cellX, int cellY) {
    int lost = 0;
    for (unsigned int r = 0; r < bitmap.rows; ++r) {
        int y = Baseline - top + static_cast<int>(r);
        for (unsigned int col = 0; col < bitmap.width; ++col) {
            int x = left + static_cast<int>(col);
            unsigned char coverage = bitmap.buffer[static_cast<int>(r) * bitmap.pitch + col];
            if (y < 0 || y >= CellHeight || x < 0 || x >= CellWidth) {
                lost += coverage;
                continue;
            }
            size_t at = (static_cast<size_t>(cellY + y) * ImageWidth + cellX + x) * 4;
            rgba[at + 3] = coverage;
        }
    }
    return lost;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: make_font <graphics directory> [<TrueType file>]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const char* fontPath = argc == 3 ? argv[2] : DefaultFont;

    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, fontPath, 0, &face) != 0 ||
        FT_Set_Pixel_Sizes(face, 0, PixelSize) != 0) {
        std::fprintf(stderr, "make_font: cannot load the font %s\n", fontPath);
        return 1;
    }

    // White everywhere, alpha 0 where nothing is drawn: no opaque black, which
    // the game's font loader would key out.
    std::vector<unsigned char> rgba(static_cast<size_t>(ImageWidth) * ImageHeight * 4, 255);
    for (size_t i = 3; i < rgba.size(); i += 4) {
        rgba[i] = 0;
    }
    std::array<unsigned char, 256> widths{};

    int spaceAdvance = 0;
    for (int code = FirstChar; code < 256; ++code) {
        FT_UInt index = FT_Get_Char_Index(face, static_cast<FT_ULong>(code));
        if (index == 0) {
            // No glyph (DEL and the C1 controls): an empty cell as wide as a space.
            widths[code] = static_cast<unsigned char>(spaceAdvance);
            continue;
        }
        if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0 ||
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) {
            std::fprintf(stderr, "make_font: cannot render code %d\n", code);
            return 1;
        }
        const FT_GlyphSlot slot = face->glyph;
        long advance = std::lround(static_cast<double>(slot->advance.x) / 64.0);
        widths[code] = static_cast<unsigned char>(std::min(advance, 255L));
        if (code == ' ') {
            spaceAdvance = widths[code];
        }
        int cell = code - FirstChar;
        int left = slot->bitmap_left;
        if (left < 0 && LeftOverhangInk(slot->bitmap, -left) > VisibleInk) {
            // A hook that reaches left of the pen (J, j) would be cut off at
            // the cell's edge: move the glyph into the cell instead.
            left = 0;
        }
        if (PutGlyph(rgba, slot->bitmap, left, slot->bitmap_top, (cell % Columns) * CellWidth,
                     (cell / Columns) * CellHeight) > VisibleInk) {
            std::fprintf(stderr, "make_font: code %d clipped to its cell\n", code);
        }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);

    std::vector<unsigned char> dat;
    dat.reserve(DatSize);
    PutInt32(dat, ImageWidth);
    PutInt32(dat, ImageHeight);
    PutInt32(dat, CellWidth);
    PutInt32(dat, CellHeight);
    dat.push_back(static_cast<unsigned char>(FirstChar));
    dat.insert(dat.end(), widths.begin(), widths.end());
    for (int code = 0; code < 256; ++code) {
        PutGlyphQuad(dat, code);
    }
    if (dat.size() != DatSize) {
        std::fprintf(stderr, "make_font: font.dat came out %zu bytes\n", dat.size());
        return 1;
    }
    if (!WriteFile(dir + "/font.dat", dat)) {
        return 1;
    }

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = ImageWidth;
    image.height = ImageHeight;
    image.format = PNG_FORMAT_RGBA;
    const std::string pngPath = dir + "/font.png";
    if (png_image_write_to_file(&image, pngPath.c_str(), 0, rgba.data(), 0, nullptr) == 0) {
        std::fprintf(stderr, "make_font: cannot write %s: %s\n", pngPath.c_str(), image.message);
        return 1;
    }
    return 0;
}
