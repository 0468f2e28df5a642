// Refilling the cells of a frame drawn since its last whole clear.
#include "pfDrawnArea.h"

#include <algorithm>
#include <bit>

namespace {

// Fills the 16 pixels of one cell: a few vector stores of the widest kind
// the function was compiled for.
inline void FillCell(uint32_t* at, uint32_t pixel) {
    std::fill_n(at, DrawnArea::CellPixels, pixel);
}

} // namespace

// Made for each vector width, the widest the CPU has chosen when the program
// loads: the stores of the cells are most of its time.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
bool RefillDrawn(DrawnArea& area, uint32_t* pixels, int32_t width, int32_t height, uint32_t pixel) {
    if (!area.known || area.pixel != pixel)
        return false;
    const auto w = static_cast<size_t>(width);
    const size_t wholeCells = w / DrawnArea::CellPixels;
    const size_t rowCells = (w + DrawnArea::CellPixels - 1) / DrawnArea::CellPixels;
    const uint64_t inRow = rowCells >= 64 ? ~uint64_t{0} : (uint64_t{1} << rowCells) - 1;
    for (int32_t y = 0; y < height; ++y) {
        uint64_t cells = area.rows[static_cast<size_t>(y)] & inRow;
        if (cells == 0)
            continue;
        area.rows[static_cast<size_t>(y)] = 0;
        uint32_t* row = pixels + static_cast<size_t>(y) * w;
        // Cell by cell: most runs are a cell or two, where a call to memset
        // costs more than the stores.
        for (; cells != 0; cells &= cells - 1) {
            const auto k = static_cast<size_t>(std::countr_zero(cells));
            uint32_t* at = row + k * DrawnArea::CellPixels;
            if (k < wholeCells)
                FillCell(at, pixel);
            else
                std::fill(at, row + w, pixel);
        }
    }
    return true;
}

void FilledWhole(DrawnArea& area, uint32_t pixel) {
    area.rows.fill(0);
    area.known = true;
    area.pixel = pixel;
}
