#pragma once
// Area-averaging resize to an exact size (the 560 x 320 capture preview):
// each target pixel is the average of the source area under it, weighted by
// how much of each source pixel it covers. The aspect ratio is not kept and
// smaller images are enlarged the same way.
#include <cstdint>

#include "core/bitmap.hpp"

namespace bm::media {

// Both sides of the source and the target must be at least 1.
RgbaBitmap resize_area(const RgbaBitmap& image, uint32_t width, uint32_t height);

}  // namespace bm::media
