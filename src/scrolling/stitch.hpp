#pragma once
// Overlap search and stitching of a scrolling capture: how many rows the content
// moved up between the last accepted frame and a new grab of the same region,
// and the taller image with the new rows appended. Pure: no windows, no disk.
//
// The search compares whole rows, within a little colour noise, at every offset the
// frames allow, and places a frame only where every shared row agrees: rows at the
// top or bottom that stayed put (a page's own header or footer) are set aside. It
// refuses when the shared rows are all one flat colour, and when a second placement
// fits about as well or the content repeats itself at the distance between the two.
//
// Frames passed here must be non-empty, of one size and with exactly
// width * height * 4 bytes; anything else is a caller bug and throws
// std::invalid_argument rather than reading outside the pixels.
#include <cstdint>

#include "core/bitmap.hpp"
#include "core/result.hpp"

namespace bm::scrolling {

// The editor's limits on a stitched image.
inline constexpr uint32_t max_stitched_height = 16384;
inline constexpr uint64_t max_stitched_pixels = 64'000'000;

// The offsets the search tries for a frame `height` rows high; empty when lo > hi.
struct OffsetRange {
  uint32_t lo = 0;
  uint32_t hi = 0;
};
OffsetRange scroll_offset_range(uint32_t height);

// The rows the content moved up, or why the frame cannot be placed.
Result<uint32_t> find_scroll_offset(const RgbaBitmap& previous, const RgbaBitmap& next);

// The stitched height after appending `offset` rows, or why it is refused.
Result<uint32_t> stitched_height_after(uint32_t width, uint32_t height, uint32_t offset);

// Grows `stitched` by `offset` rows in place, `next` covering its bottom rows; a refusal
// leaves it untouched. next.width == stitched.width and next.height <= stitched.height.
Status stitch_scroll_frame(RgbaBitmap& stitched, const RgbaBitmap& next, uint32_t offset);

// The search, then the stitch, so their refusals come in that order; answers the rows
// added. A refusal leaves `stitched` untouched.
Result<uint32_t> grow_scroll_capture(RgbaBitmap& stitched, const RgbaBitmap& last_frame,
                                     const RgbaBitmap& next);

}  // namespace bm::scrolling
