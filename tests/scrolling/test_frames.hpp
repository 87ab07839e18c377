#pragma once
// Synthetic grabs for the scrolling tests and benchmarks: opaque noise pages, pages
// of text-like lines on a plain background, and frames cut out of them.
#include <algorithm>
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

// Lines 18 rows apart of dark 6 x 10 letters on white, some lines left empty as
// between paragraphs: mostly background, as a page of prose is.
inline RgbaBitmap document(uint32_t width, uint32_t height, uint32_t seed) {
  std::mt19937 rng(seed);
  RgbaBitmap image{width, height, std::vector<uint8_t>(size_t{width} * height * 4, 255)};
  for (uint32_t line = 0; line * 18 + 14 <= height; ++line) {
    if (rng() % 5 == 0) continue;
    const uint32_t indent = 8 + rng() % 40, length = width / 3 + rng() % (width / 2);
    for (uint32_t letter = 0; indent + letter * 7 + 6 <= std::min(width, indent + length);
         ++letter) {
      const uint32_t shape = rng();
      if (shape % 7 == 0) continue;  // a space
      for (uint32_t dot = 0; dot < 15; ++dot) {
        if (!(shape >> (dot + 3) & 1)) continue;
        for (uint32_t y = 0; y < 2; ++y) {
          for (uint32_t x = 0; x < 2; ++x) {
            const size_t at = (size_t{line * 18 + 4 + (dot / 3) * 2 + y} * width + indent +
                               letter * 7 + (dot % 3) * 2 + x) *
                              4;
            image.pixels[at] = image.pixels[at + 1] = image.pixels[at + 2] = 30;
          }
        }
      }
    }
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
