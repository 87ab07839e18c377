#pragma once
// Overlap search and stitching of a scrolling capture: how many rows the content
// moved up between the last accepted frame and a new grab of the same region,
// and the taller image with the newly revealed rows appended. Pure: no windows, no disk.
//
// A real region holds more than content: toolbars, sticky headers and status lines at
// the top or bottom, side bars and scroll bar tracks at either side, a scroll bar's
// thumb, a caret or hover highlight. The search judges each placement on the part of
// the frames that moves with it: columns and top and bottom bands that do not (still,
// or changing on their own) are found for every frame pair and set aside, and a few
// local changes in what does move are tolerated. It refuses when the content left gives
// too little evidence, and when a second placement fits about as well or the content
// repeats itself at the distance between the two.
//
// The stitch never paints over the image built so far: it appends only the content
// rows the new frame reveals, above the new frame's bottom band, so a still top band
// stays once at the top and a still bottom band once at the bottom.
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

// Where a new frame goes: its content moved up `offset` rows, and its bottom `bottom`
// rows do not move with the content (a status line, a footer; 0 when there is none).
struct ScrollPlacement {
  uint32_t offset = 0;
  uint32_t bottom = 0;
  bool operator==(const ScrollPlacement&) const = default;
};

// The placement of `next` after `previous`, or why it cannot be placed.
Result<ScrollPlacement> place_scroll_frame(const RgbaBitmap& previous, const RgbaBitmap& next);
// The same, only the rows the content moved up.
Result<uint32_t> find_scroll_offset(const RgbaBitmap& previous, const RgbaBitmap& next);

// The stitched height after appending `offset` rows, or why it is refused.
Result<uint32_t> stitched_height_after(uint32_t width, uint32_t height, uint32_t offset);

// Grows `stitched` by `placement.offset` rows in place: its last `placement.bottom` rows
// (the last frame's bottom band) give way to the new frame's rows from
// height - bottom - offset down, so the image gains the revealed rows and ends with the
// new frame's band. A refusal leaves it untouched. next.width == stitched.width,
// next.height <= stitched.height and offset + bottom <= next.height.
Status stitch_scroll_frame(RgbaBitmap& stitched, const RgbaBitmap& next, ScrollPlacement placement);

// The search, then the stitch, so their refusals come in that order; answers the rows
// added. A refusal leaves `stitched` untouched.
Result<uint32_t> grow_scroll_capture(RgbaBitmap& stitched, const RgbaBitmap& last_frame,
                                     const RgbaBitmap& next);

}  // namespace bm::scrolling
