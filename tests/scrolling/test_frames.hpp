#pragma once
// Synthetic grabs for the scrolling tests and benchmarks: opaque noise pages and
// frames cut out of them.
#include <cstdint>
#include <random>
#include <vector>

#include "core/bitmap.hpp"

namespace bm::scrolling::testing {

// Every row unlike every other; channel values at most `top`, so that small shifts in
// a test never saturate.
inline RgbaBitmap noise(uint32_t width, uint32_t height, uint32_t seed, int top = 255) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> value(0, top);
  RgbaBitmap image{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    image.pixels[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(value(rng));
  }
  return image;
}

inline RgbaBitmap rows_of(const RgbaBitmap& image, uint32_t top, uint32_t height) {
  const size_t stride = size_t{image.width} * 4;
  RgbaBitmap part{image.width, height, {}};
  part.pixels.assign(image.pixels.begin() + static_cast<ptrdiff_t>(stride * top),
                     image.pixels.begin() + static_cast<ptrdiff_t>(stride * (top + height)));
  return part;
}

}  // namespace bm::scrolling::testing
