// PNG decoding: the file's chunks checked against its length first, then libpng
// turning the image into ARGB.
#include "pfPng.h"

#include <png.h>
#include <zlib.h>

#include <sys/stat.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Deflate turns one bit pair into at most 258 bytes, so no stream expands
// more than 1032 times.
constexpr uint64_t MaxDeflateRatio = 1032;
constexpr uint32_t MaxChunkLength = 0x7FFFFFFFu;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

uint32_t Be32(const unsigned char* b) {
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

// What the chunk walk learns before libpng sees the file.
struct PngLayout {
    uint32_t Width = 0, Height = 0;
    unsigned BitDepth = 0, ColourType = 0, Interlace = 0;
    uint64_t ImageDataBytes = 0; // the IDAT chunks' lengths together
};

// Walks the chunks from just after the signature: every length must fit in
// what is left of the file, the header must come first, and the image data
// must be able to hold the image it declares. Reads only the chunk headers.
bool CheckLayout(std::FILE* file, uint64_t fileSize, PngLayout& layout, std::string& reason) {
    uint64_t pos = 8;
    bool first = true;
    for (;;) {
        unsigned char head[8];
        if (fileSize - pos < 8 || std::fread(head, 1, 8, file) != 8) {
            reason = "the file ends before its last chunk";
            return false;
        }
        uint32_t length = Be32(head);
        if (length > MaxChunkLength || uint64_t{length} + 12 > fileSize - pos) {
            reason = "a chunk length runs past the end of the file";
            return false;
        }
        bool isHeader = std::memcmp(head + 4, "IHDR", 4) == 0;
        if (first != isHeader || (isHeader && length != 13)) {
            reason = "the file does not start with an image header";
            return false;
        }
        first = false;
        long skip = static_cast<long>(length) + 4; // the data and its CRC
        if (isHeader) {
            unsigned char ihdr[13];
            if (std::fread(ihdr, 1, 13, file) != 13) {
                reason = "the file ends before its last chunk";
                return false;
            }
            layout.Width = Be32(ihdr);
            layout.Height = Be32(ihdr + 4);
            layout.BitDepth = ihdr[8];
            layout.ColourType = ihdr[9];
            layout.Interlace = ihdr[12];
            skip = 4;
        } else if (std::memcmp(head + 4, "IDAT", 4) == 0) {
            layout.ImageDataBytes += length;
        } else if (std::memcmp(head + 4, "IEND", 4) == 0) {
            return true;
        }
        if (std::fseek(file, skip, SEEK_CUR) != 0) {
            reason = "the file cannot be read";
            return false;
        }
        pos += 12 + uint64_t{length};
    }
}

// The image's declared size against the caps and against what its
// compressed data can hold (filtered rows: one filter byte plus the pixels).
bool CheckSize(const PngLayout& layout, std::string& reason) {
    uint64_t w = layout.Width, h = layout.Height;
    if (w == 0 || h == 0 || w > PngMaxSide || h > PngMaxSide || w * h > PngMaxPixels) {
        reason = "the image size " + std::to_string(w) + " x " + std::to_string(h) +
                 " is empty or too large";
        return false;
    }
    static const unsigned channels[7] = {1, 0, 3, 1, 2, 0, 4};
    unsigned perPixel = layout.ColourType < 7 ? channels[layout.ColourType] : 0;
    uint64_t rowBytes = 1 + (w * perPixel * layout.BitDepth + 7) / 8;
    if (layout.ImageDataBytes == 0) {
        reason = "the file holds no image data";
        return false;
    }
    if (rowBytes * h > layout.ImageDataBytes * MaxDeflateRatio) {
        reason = "the image data is too short for a " + std::to_string(w) + " x " +
                 std::to_string(h) + " image";
        return false;
    }
    return true;
}

// Warnings are passed over: the file loads and nothing is printed.
void IgnoreWarning(png_structp, png_const_charp) {}
// A decoding error makes the load fail with libpng's text; nothing is printed.
[[noreturn]] void FailQuietly(png_structp png, png_const_charp message) {
    auto* reason = static_cast<std::string*>(png_get_error_ptr(png));
    if (reason && reason->empty())
        *reason = message;
    png_longjmp(png, 1);
}

// Once the last row is decoded, libpng inflates whatever compressed data is
// left to check it, and each byte of it can take 1032 bytes of inflating. Of
// that surplus only this much is inflated: the rest of the file is then read
// without inflating, to check the CRCs libpng would check (those of the
// critical chunks), since it cannot change the pixels. Image data is read in
// pieces of the same size, so that little of it is waiting in libpng's buffer
// either.
constexpr size_t MaxDataAfterImage = 1024;
constexpr png_uint_32 ImageDataChunk = 0x49444154; // "IDAT"
constexpr int StoppedAfterImage = 2;               // the longjmp value for it

// The file as libpng reads it.
struct Source {
    std::FILE* File;
    png_uint_32 Height;
    size_t DataAfterImage = 0; // image data bytes read since the last row
    long Position = 8;         // libpng's reading position in the file
    long ChunkStart = 8;       // where the chunk libpng reads begins
};

bool AllRowsRead(png_structp png, png_uint_32 height) {
    // The pass goes past the last (6) at the end of an interlaced image.
    return png_get_current_pass_number(png) >= 7 || png_get_current_row_number(png) >= height;
}

void ReadSource(png_structp png, png_bytep data, size_t length) {
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    png_uint_32 where = png_get_io_state(png) & PNG_IO_MASK_LOC;
    if (where == PNG_IO_CHUNK_HDR)
        source->ChunkStart = source->Position;
    if (png_get_io_chunk_type(png) == ImageDataChunk && where == PNG_IO_CHUNK_DATA &&
        AllRowsRead(png, source->Height)) {
        source->DataAfterImage += length;
        if (source->DataAfterImage > MaxDataAfterImage)
            png_longjmp(png, StoppedAfterImage);
    }
    if (std::fread(data, 1, length, source->File) != length)
        png_error(png, "the file cannot be read");
    source->Position += static_cast<long>(length);
}

// The CRCs of the critical chunks from the chunk at start to the end chunk,
// read without inflating anything. The chunk walk has found every length to
// fit in the file; ancillary chunks are passed over, as libpng passes over a
// bad CRC of theirs.
bool CheckRestOfFile(std::FILE* file, long start, std::string& reason) {
    if (std::fseek(file, start, SEEK_SET) != 0) {
        reason = "the file cannot be read";
        return false;
    }
    for (;;) {
        unsigned char head[8];
        if (std::fread(head, 1, 8, file) != 8) {
            reason = "the file cannot be read";
            return false;
        }
        uint32_t length = Be32(head);
        bool ancillary = (head[4] & 0x20) != 0;
        bool end = std::memcmp(head + 4, "IEND", 4) == 0;
        if (ancillary) {
            if (std::fseek(file, static_cast<long>(length) + 4, SEEK_CUR) != 0) {
                reason = "the file cannot be read";
                return false;
            }
            continue;
        }
        uLong crc = crc32(0, head + 4, 4);
        unsigned char piece[4096];
        for (uint32_t left = length; left > 0;) {
            uint32_t n = left < sizeof piece ? left : uint32_t{sizeof piece};
            if (std::fread(piece, 1, n, file) != n) {
                reason = "the file cannot be read";
                return false;
            }
            crc = crc32(crc, piece, n);
            left -= n;
        }
        unsigned char stored[4];
        if (std::fread(stored, 1, 4, file) != 4) {
            reason = "the file cannot be read";
            return false;
        }
        if (Be32(stored) != crc) {
            reason = std::string(reinterpret_cast<const char*>(head + 4), 4) + ": CRC error";
            return false;
        }
        if (end)
            return true;
    }
}

// Reads the image with libpng; errors come back through longjmp, so this
// frame holds nothing that needs destroying between setjmp and the reads
// (the buffers are made before setjmp and outlive it).
bool ReadImage(png_structp png, png_infop info, Source& source, uint32_t& width, uint32_t& height,
               std::vector<uint32_t>& pixels, std::vector<png_bytep>& rows) {
    switch (setjmp(png_jmpbuf(png))) {
    case 0:
        break;
    case StoppedAfterImage: // every row is in pixels
        if (!CheckRestOfFile(source.File, source.ChunkStart,
                             *static_cast<std::string*>(png_get_error_ptr(png))))
            return false;
        width = png_get_image_width(png, info);
        height = png_get_image_height(png, info);
        return true;
    default:
        return false;
    }
    png_set_read_fn(png, &source, ReadSource);
    png_set_compression_buffer_size(png, MaxDataAfterImage);
    png_set_sig_bytes(png, 8);
    png_set_user_limits(png, PngMaxSide, PngMaxSide);
    // What libpng can read past (a malformed or misplaced ancillary chunk,
    // data after the image, a non-empty end chunk) only warns, and loads.
    png_set_benign_errors(png, 1);
    // Every ancillary chunk but transparency (text, colour space, physical
    // size...) plays no part in the pixels: each is skipped undecoded, so
    // compressed text or profiles cost neither inflating nor memory.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(png, info);
    png_uint_32 w = png_get_image_width(png, info);
    png_uint_32 h = png_get_image_height(png, info);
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
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<size_t>(w) * 4)
        return false;
    size_t count = static_cast<size_t>(w) * h;
    if (passes == 1) {
        // Row by row, growing into reserved memory: a file whose data ends
        // early costs only the rows it really holds.
        pixels.reserve(count);
        for (png_uint_32 y = 0; y < h; ++y) {
            pixels.resize(pixels.size() + w);
            png_read_row(png, reinterpret_cast<png_bytep>(pixels.data() + pixels.size() - w),
                         nullptr);
        }
    } else {
        pixels.resize(count);
        rows.resize(h);
        for (png_uint_32 y = 0; y < h; ++y)
            rows[y] = reinterpret_cast<png_bytep>(pixels.data() + static_cast<size_t>(y) * w);
        png_read_image(png, rows.data());
    }
    png_read_end(png, nullptr);
    width = w;
    height = h;
    return true;
}

} // namespace

bool DecodePng(const std::string& path, uint32_t& width, uint32_t& height,
               std::vector<uint32_t>& pixels, std::string& reason) {
    pixels.clear();
    reason.clear();
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    struct stat info = {};
    if (!file || fstat(fileno(file.get()), &info) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        reason = "not a regular file";
        return false;
    }
    png_byte signature[8];
    if (std::fread(signature, 1, sizeof signature, file.get()) != sizeof signature ||
        png_sig_cmp(signature, 0, sizeof signature) != 0) {
        reason = "not a PNG image";
        return false;
    }
    PngLayout layout;
    if (!CheckLayout(file.get(), static_cast<uint64_t>(info.st_size), layout, reason) ||
        !CheckSize(layout, reason))
        return false;
    if (std::fseek(file.get(), 8, SEEK_SET) != 0) {
        reason = std::strerror(errno);
        return false;
    }

    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &reason, FailQuietly, IgnoreWarning);
    png_infop pngInfo = png ? png_create_info_struct(png) : nullptr;
    if (!pngInfo) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        reason = "out of memory";
        return false;
    }
    std::vector<png_bytep> rows;
    Source source{file.get(), layout.Height};
    bool ok = ReadImage(png, pngInfo, source, width, height, pixels, rows);
    png_destroy_read_struct(&png, &pngInfo, nullptr);
    if (!ok) {
        std::vector<uint32_t>().swap(pixels);
        if (reason.empty())
            reason = "an image layout the loader cannot read";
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
