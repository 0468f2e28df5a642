// What has been drawn into a frame since it was last cleared whole: each row
// in cells of 16 pixels (64 bytes, one cache line). A clear to the colour of
// that whole clear refills only the cells drawn since, where most of a frame
// is still the clear colour.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct DrawnArea {
    static constexpr int32_t CellPixels = 16;
    static constexpr int32_t MaxWidth = 64 * CellPixels; // one 64-bit mask a row
    static constexpr int32_t MaxHeight = 480;
    bool known = false; // every pixel outside the marked cells holds `pixel`
    uint32_t pixel = 0;
    std::array<uint64_t, MaxHeight> rows{}; // bit k: pixels [16k, 16k + 16) of the row
};

// Marks the pixels [left, right) x [top, bottom) as drawn; the rectangle is
// not empty and lies within a target that the area fits.
inline void MarkDrawn(DrawnArea& area, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    const int32_t first = left / DrawnArea::CellPixels, last = (right - 1) / DrawnArea::CellPixels;
    const uint64_t cells = (~uint64_t{0} >> (63 - (last - first))) << first;
    for (int32_t y = top; y < bottom; ++y)
        area.rows[static_cast<std::size_t>(y)] |= cells;
}

// The pixels were written some other way: the next clear fills them all.
inline void ForgetDrawn(DrawnArea& area) {
    area.known = false;
}

// Whether a target of width x height pixels can be tracked by an area.
inline bool DrawnAreaFits(int32_t width, int32_t height) {
    return width <= DrawnArea::MaxWidth && height <= DrawnArea::MaxHeight;
}

// Fills the target (which the area fits) with pixel: only the cells drawn
// since it was last filled so, if it was; returns false, and fills nothing,
// where the whole target is to be filled.
bool RefillDrawn(DrawnArea& area, uint32_t* pixels, int32_t width, int32_t height, uint32_t pixel);

// The whole target has just been filled with pixel.
void FilledWhole(DrawnArea& area, uint32_t pixel);
