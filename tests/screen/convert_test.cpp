/*
 * Checks the row conversion from B, G, R, padding to opaque RGBA through one shared checker. It
 * fills a source with noise and a destination with 0xAB, converts, then compares pixels and row
 * gaps. The scalar and dispatched versions run first, and the SSSE3 one follows where the
 * processor has it.
 */
#include "screen/convert.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace bm::screen {
namespace {

using Convert = void (*)(const PixelRows&);

// Rows of B, G, R, padding with noise in the padding byte and in the gap
// after each row, which must never reach the output.
std::vector<uint8_t> noisy_source(uint32_t width, uint32_t height, size_t stride) {
  // Seeding from the size makes a failing case repeat with the same bytes.
  std::mt19937 random(width * 131 + height);
  std::vector<uint8_t> src(stride * height);
  for (auto& b : src) b = static_cast<uint8_t>(random());
  return src;
}

void check(Convert convert, const char* name) {
  // The widths lie around multiples of 4 and 16, so a version working in blocks must also finish a
  // remainder: 17 leaves one pixel after 16. Width 0 must write nothing.
  for (uint32_t width : {0u, 1u, 3u, 4u, 5u, 15u, 16u, 17u, 33u, 64u}) {
    const uint32_t height = 3;
    const size_t src_stride = size_t{width} * 4 + 12;
    const size_t dst_stride = size_t{width} * 4 + 8;
    auto src = noisy_source(width, height, src_stride);
    std::vector<uint8_t> dst(dst_stride * height, 0xAB);
    convert({src.data(), src_stride, dst.data(), dst_stride, width, height});
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* s = &src[y * src_stride + x * 4];
        const uint8_t* d = &dst[y * dst_stride + x * 4];
        ASSERT_EQ(d[0], s[2]) << name << " width " << width << " at " << x << "," << y;
        ASSERT_EQ(d[1], s[1]) << name;
        ASSERT_EQ(d[2], s[0]) << name;
        ASSERT_EQ(d[3], 255) << name;
      }
      for (size_t gap = size_t{width} * 4; gap < dst_stride; ++gap) {
        ASSERT_EQ(dst[y * dst_stride + gap], 0xAB) << name << ": wrote past the row";
      }
    }
  }
}

TEST(BgrxToRgba, SwapsRedAndBlueAndMakesAlphaOpaque) {
  check(bgrx_to_rgba_scalar, "scalar");
  check(bgrx_to_rgba, "dispatched");
  if (!cpu_has_ssse3()) GTEST_SKIP() << "no SSSE3 on this processor";
  check(bgrx_to_rgba_ssse3, "ssse3");
}

}  // namespace
}  // namespace bm::screen
