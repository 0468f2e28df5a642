#include "pfRaster.h"

#include <algorithm>

void RasterClear(const RasterTarget& target, uint32_t colour) {
    std::fill_n(target.Pixels, static_cast<size_t>(target.Width) * target.Height,
                colour | 0xFF000000u);
}

void RasterClearRect(const RasterTarget& target, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                     uint32_t colour) {
    x1 = std::clamp(x1, 0, target.Width);
    x2 = std::clamp(x2, 0, target.Width);
    y1 = std::clamp(y1, 0, target.Height);
    y2 = std::clamp(y2, 0, target.Height);
    for (int32_t y = y1; y < y2; ++y)
        std::fill(target.Pixels + static_cast<size_t>(y) * target.Width + x1,
                  target.Pixels + static_cast<size_t>(y) * target.Width + std::max(x1, x2),
                  colour | 0xFF000000u);
}

void RasterDrawStrip(const RasterTarget& target, const RasterStates& states,
                     const TLVertex* vertices, uint32_t primitiveCount) {
    (void)target;
    (void)states;
    (void)vertices;
    (void)primitiveCount;
}
