#include "pfPng.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>

namespace {

void IgnoreWarning(png_structp, png_const_charp) {}
// A decoding error only makes the load fail; nothing is printed.
[[noreturn]] void FailQuietly(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Reads the image with libpng; errors come back through longjmp, so this
// frame holds nothing that needs destroying between setjmp and the reads
// (the buffers are made before setjmp and outlive it).
bool ReadImage(png_structp png, png_infop info, std::FILE* file, uint32_t& width, uint32_t& height,
               std::vector<uint32_t>& pixels, std::vector<png_bytep>& rows) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    png_set_user_limits(png, PngMaxSide, PngMaxSide);
    png_read_info(png, info);
    png_uint_32 w = png_get_image_width(png, info);
    png_uint_32 h = png_get_image_height(png, info);
    if (w == 0 || h == 0 || w > PngMaxSide || h > PngMaxSide ||
        static_cast<uint64_t>(w) * h > PngMaxPixels)
        return false;
    int colourType = png_get_color_type(png, info);
    int bitDepth = png_get_bit_depth(png, info);
    // Everything to 8-bit RGBA: palettes and small grey depths expanded, the
    // transparency chunk turned into alpha, 16 bits scaled down, grey to RGB,
    // opaque alpha added where the file has none. Gamma is left alone.
    png_set_expand(png);
    if (bitDepth == 16)
        png_set_scale_16(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<size_t>(w) * 4)
        return false;
    pixels.resize(static_cast<size_t>(w) * h);
    rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y)
        rows[y] = reinterpret_cast<png_bytep>(pixels.data() + static_cast<size_t>(y) * w);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    width = w;
    height = h;
    return true;
}

} // namespace

bool DecodePng(const std::string& path, uint32_t& width, uint32_t& height,
               std::vector<uint32_t>& pixels) {
    pixels.clear();
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return false;
    png_byte signature[8];
    if (std::fread(signature, 1, sizeof signature, file.get()) != sizeof signature ||
        png_sig_cmp(signature, 0, sizeof signature) != 0)
        return false;
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, FailQuietly, IgnoreWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    png_set_sig_bytes(png, sizeof signature);
    std::vector<png_bytep> rows;
    bool ok = ReadImage(png, info, file.get(), width, height, pixels, rows);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) {
        pixels.clear();
        return false;
    }
    // The rows hold R, G, B, A bytes; the texture wants ARGB words.
    for (uint32_t& p : pixels) {
        const auto* b = reinterpret_cast<const unsigned char*>(&p);
        p = (static_cast<uint32_t>(b[3]) << 24) | (static_cast<uint32_t>(b[0]) << 16) |
            (static_cast<uint32_t>(b[1]) << 8) | b[2];
    }
    return true;
}
