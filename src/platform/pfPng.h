// PNG decoding for the texture loader: every valid PNG to 8-bit ARGB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t PngMaxSide = 16384;         // larger images are refused
constexpr uint64_t PngMaxPixels = 64ull << 20; // and so are images above 256 MiB

// Decodes the PNG file at path into pixels (ARGB, row by row, alpha 255 where
// the file has none). Returns false for a missing, truncated, corrupt or
// oversized file; pixels is then left empty.
bool DecodePng(const std::string& path, uint32_t& width, uint32_t& height,
               std::vector<uint32_t>& pixels);
