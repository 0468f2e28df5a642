// PNG decoding for the texture loader: every valid PNG to 8-bit ARGB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t PngMaxSide = 16384;         // larger images are refused
constexpr uint64_t PngMaxPixels = 64ull << 20; // and so are images above 256 MiB

// Decodes the PNG file at path into pixels (ARGB, row by row, alpha 255 where
// the file has none). Returns false for a missing, truncated, corrupt or
// oversized file, with a short reason; pixels is then left empty. A file
// whose chunks or declared size its own length cannot back is refused before
// anything is decoded, so a bad file costs memory in proportion to its size.
bool DecodePng(const std::string& path, uint32_t& width, uint32_t& height,
               std::vector<uint32_t>& pixels, std::string& reason);
