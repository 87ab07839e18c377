#pragma once
// 32-bit pixels (RGBA, or the X server's BGRX straight from a grab) -> I420
// (BT.601 limited range) in exact integers, alpha or padding ignored:
//   Y = (66 R + 129 G + 25 B + 4096) >> 8 per pixel,
//   U = (112 sB - 38 sR - 74 sG + 131072) >> 10 and
//   V = (112 sR - 94 sG - 18 sB + 131072) >> 10 over the sums of each 2 x 2 block.
// Planes Y (w * h), U, V (w/2 * h/2) back to back. The AVX2 path gives the
// same bytes as the scalar one.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/bitmap.hpp"
#include "media/cpu.hpp"

namespace bm::media {

struct I420Frame {
  uint32_t width = 0;  // even, at least 2
  uint32_t height = 0;
  std::vector<uint8_t> data;  // width * height * 3 / 2

  uint8_t* y() { return data.data(); }
  uint8_t* u() { return data.data() + size_t{width} * height; }
  uint8_t* v() { return u() + size_t{width / 2} * (height / 2); }
};

// Picks the fastest conversion this processor supports; `out` keeps its
// storage when the size repeats. Width and height must be even.
void to_i420(const PixelView& pixels, I420Frame& out);

// The two conversions, for tests and benchmarks (AVX2 only when cpu_has_avx2()).
void to_i420_scalar(const PixelView& pixels, I420Frame& out);
void to_i420_avx2(const PixelView& pixels, I420Frame& out);

}  // namespace bm::media
