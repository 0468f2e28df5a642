// PNG files put together chunk by chunk, each chunk with a correct CRC unless
// the test says otherwise, so that a file can carry exactly the fault it tests.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

namespace pngchunks {

inline std::string Be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// One chunk with its CRC; length, when given, is what the chunk declares.
inline std::string Chunk(const std::string& type, const std::string& data, int64_t length = -1) {
    std::string body = type + data;
    uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return Be32(length < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(length)) +
           body + Be32(static_cast<uint32_t>(crc));
}

inline const std::string Signature = "\x89PNG\r\n\x1a\n";

inline std::string Header(uint32_t w, uint32_t h, char depth = 8, char colourType = 6,
                          bool interlaced = false) {
    return Chunk("IHDR", Be32(w) + Be32(h) + std::string{depth, colourType, 0, 0, interlaced});
}

// The zlib stream of raw (already filtered) bytes.
inline std::string Deflate(const std::string& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size,
             reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
    out.resize(size);
    return out;
}

// The zlib stream of raw bytes (up to 65535) in one stored block: every byte
// of raw stands in the stream as it is, 7 bytes after its start.
inline std::string Stored(const std::string& raw) {
    const auto n = static_cast<uint16_t>(raw.size());
    const uLong adler =
        adler32(1, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uInt>(raw.size()));
    std::string block = "\x78\x01\x01"; // zlib header; the last block, stored
    block += {static_cast<char>(n), static_cast<char>(n >> 8)};
    block += {static_cast<char>(~n), static_cast<char>(~n >> 8)};
    return block + raw + Be32(static_cast<uint32_t>(adler));
}

// The zlib stream of one image's filtered rows (filter byte 0, then the bytes).
inline std::string ImageData(uint32_t w, uint32_t h, uint32_t bytesPerPixel, unsigned char fill) {
    std::string raw;
    for (uint32_t y = 0; y < h; ++y) {
        raw += '\0';
        raw += std::string(static_cast<size_t>(w) * bytesPerPixel, static_cast<char>(fill));
    }
    return Deflate(raw);
}

} // namespace pngchunks
