#pragma once
// Pixels of a depth-24 X image (32 bits a pixel, bytes B, G, R and a padding
// byte that is 0) into R, G, B, A with alpha 255.
#include <cstddef>
#include <cstdint>

namespace bm::screen {

struct PixelRows {
  const uint8_t* src;
  size_t src_stride;  // bytes from one row to the next
  uint8_t* dst;
  size_t dst_stride;
  uint32_t width;
  uint32_t height;
};

// Picks the fastest conversion this processor supports.
void bgrx_to_rgba(const PixelRows& rows);
// The same on several threads for a whole screen, whose 33 MB at 4K each way
// take one core a large part of a capture; smaller images stay on one.
void bgrx_to_rgba_screen(const PixelRows& rows);

// The two conversions, for tests and benchmarks. The SSSE3 one may only run
// when cpu_has_ssse3() says so.
void bgrx_to_rgba_scalar(const PixelRows& rows);
void bgrx_to_rgba_ssse3(const PixelRows& rows);
bool cpu_has_ssse3();

}  // namespace bm::screen
