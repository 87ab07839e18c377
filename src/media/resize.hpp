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

// Triangle (linear interpolation) filter to an exact size, stretching when the
// aspect ratio differs; widened by the scale when shrinking. `out` keeps its
// storage when the size repeats. Large images are split by rows across
// `threads` (0: one per core, at most four: more cost processor time on a
// busy machine and gain little). AVX2 where the processor has it.
void resize_triangle_into(const RgbaBitmap& image, uint32_t width, uint32_t height, RgbaBitmap& out,
                          unsigned threads = 0);
RgbaBitmap resize_triangle(const RgbaBitmap& image, uint32_t width, uint32_t height);
// The plain integer loops that resize_triangle_into's AVX2 path matches byte
// for byte; for tests and benchmarks.
void resize_triangle_scalar_into(const RgbaBitmap& image, uint32_t width, uint32_t height,
                                 RgbaBitmap& out, unsigned threads = 0);

// The recording thumbnail: block averages when shrinking, interpolation where
// the target is larger than the source.
RgbaBitmap resize_thumbnail(const RgbaBitmap& image, uint32_t width, uint32_t height);

}  // namespace bm::media
