#pragma once
// RgbaBitmap: the in-memory image passed between the library, screen capture,
// the clipboard and the encoders: 8-bit RGBA, rows top to bottom without gaps,
// alpha not premultiplied.
#include <cstdint>
#include <vector>

namespace bm {

struct RgbaBitmap {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4

  uint64_t pixel_count() const { return uint64_t{width} * height; }
  bool operator==(const RgbaBitmap&) const = default;
};

}  // namespace bm
