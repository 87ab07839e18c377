#pragma once
// RgbBitmap and compositing onto white, for JPEG output (JPEG has no alpha).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/bitmap.hpp"

namespace bm::media {

// 8-bit RGB, rows top to bottom without gaps.
struct RgbBitmap {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // width * height * 3
  bool operator==(const RgbBitmap&) const = default;
};

// c' = ((255 - a) * 255 + a * c + 127) / 255 for each colour; alpha dropped.
RgbBitmap flatten_onto_white(const RgbaBitmap& image);
// The same for `count` pixels, RGBA in, RGB out.
void flatten_pixels_onto_white(const uint8_t* rgba, uint8_t* rgb, size_t count);

}  // namespace bm::media
