// PNG decoding for the texture loader: every valid PNG to 8-bit ARGB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t PngMaxSide = 16384;         // larger images are refused
constexpr uint64_t PngMaxPixels = 64ull << 20; // and so are images above 256 MiB

// Decodes the PNG file at path into pixels (ARGB, row by row, alpha 255 where
// the file has none). Returns false for a missing, truncated, corrupt or
// oversized file, with a short reason; pixels is then left empty. Faults that
// libpng reads past (a malformed ancillary chunk, data after the image) do not
// fail it. A file whose chunks or declared size its own length cannot back is
// refused before anything is decoded, metadata chunks are skipped undecoded
// and surplus compressed data after the image is left unread, so a bad file
// costs memory and time in proportion to its size.
bool DecodePng(const std::string& path, uint32_t& width, uint32_t& height,
               std::vector<uint32_t>& pixels, std::string& reason);
