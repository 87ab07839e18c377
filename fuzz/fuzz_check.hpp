#pragma once
// What the fuzz targets share: the input as text, and a broken promise of the
// code under test turned into a crash, which libFuzzer keeps as a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/bitmap.hpp"
#include "core/result.hpp"

namespace bm::fuzz {

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

inline void require(bool holds, const char* promise) {
  if (holds) return;
  std::fprintf(stderr, "fuzz: broken promise: %s\n", promise);
  std::abort();
}

// A decoder's answer: a reason, or RGBA pixels of a non-empty image within
// the side limit.
inline void require_decoded(const Result<RgbaBitmap>& image, uint32_t max_side) {
  if (!image) {
    require(!image.error().empty(), "a refusal says why");
    return;
  }
  require(image->width > 0 && image->height > 0, "a decoded image has pixels");
  require(image->width <= max_side && image->height <= max_side, "the side limit holds");
  require(image->pixels.size() == size_t{image->width} * image->height * 4,
          "the pixels are the image's size in RGBA");
}

}  // namespace bm::fuzz
