/*
 * Turns 32-bit B, G, R, padding pixels into R, G, B, A with alpha 255, a row at a time. The row
 * kernel is picked once per image from what the processor supports, and both kernels give the same
 * bytes. Large images are first cut into bands of rows, and each band goes through that same
 * choice. Source and destination may be the same buffer with the same stride, since pixels are
 * loaded before their place is stored to.
 */
#include "screen/convert.hpp"

#include <cstring>

#include "core/slices.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define BM_HAVE_X86 1
#endif

namespace bm::screen {

namespace {

// One pixel as a little-endian word 0x00RRGGBB becomes 0xFFBBGGRR.
inline uint32_t swap_pixel(uint32_t bgrx) {
  // For example 0x00112233 shifts to 0x11223300, swaps to 0x00332211 and ends as 0xFF332211. The
  // shift pushes the padding byte out, so its value never matters.
  return __builtin_bswap32(bgrx << 8) | 0xFF000000u;
}

void scalar_row(const uint8_t* src, uint8_t* dst, uint32_t width) {
  for (uint32_t i = 0; i < width; ++i) {
    uint32_t p;
    std::memcpy(&p, src + size_t{i} * 4, 4);
    p = swap_pixel(p);
    std::memcpy(dst + size_t{i} * 4, &p, 4);
  }
}

#ifdef BM_HAVE_X86
__attribute__((target("ssse3"))) void ssse3_row(const uint8_t* src, uint8_t* dst, uint32_t width) {
  // An index of -1 makes the shuffle write 0 there, which leaves the alpha byte free for the OR.
  const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 6, 5, 4, -1, 10, 9, 8, -1, 14, 13, 12, -1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  uint32_t i = 0;
  for (; i + 16 <= width; i += 16) {
    const auto* s = reinterpret_cast<const __m128i*>(src + size_t{i} * 4);
    auto* d = reinterpret_cast<__m128i*>(dst + size_t{i} * 4);
    __m128i a = _mm_loadu_si128(s);
    __m128i b = _mm_loadu_si128(s + 1);
    __m128i c = _mm_loadu_si128(s + 2);
    __m128i e = _mm_loadu_si128(s + 3);
    _mm_storeu_si128(d, _mm_or_si128(_mm_shuffle_epi8(a, order), alpha));
    _mm_storeu_si128(d + 1, _mm_or_si128(_mm_shuffle_epi8(b, order), alpha));
    _mm_storeu_si128(d + 2, _mm_or_si128(_mm_shuffle_epi8(c, order), alpha));
    _mm_storeu_si128(d + 3, _mm_or_si128(_mm_shuffle_epi8(e, order), alpha));
  }
  for (; i + 4 <= width; i += 4) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + size_t{i} * 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + size_t{i} * 4),
                     _mm_or_si128(_mm_shuffle_epi8(a, order), alpha));
  }
  // At most 3 pixels are left: a width of 1366 takes 1360 in the first loop, 4 in the second and 2
  // here.
  scalar_row(src + size_t{i} * 4, dst + size_t{i} * 4, width - i);
}
#endif

template <class Row>
void each_row(const PixelRows& rows, Row row) {
  for (uint32_t y = 0; y < rows.height; ++y) {
    row(rows.src + y * rows.src_stride, rows.dst + y * rows.dst_stride, rows.width);
  }
}

}  // namespace

bool cpu_has_ssse3() {
#ifdef BM_HAVE_X86
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
#else
  return false;
#endif
}

void bgrx_to_rgba_scalar(const PixelRows& rows) {
  each_row(rows, scalar_row);
}

void bgrx_to_rgba_ssse3(const PixelRows& rows) {
#ifdef BM_HAVE_X86
  each_row(rows, ssse3_row);
#else
  each_row(rows, scalar_row);
#endif
}

void bgrx_to_rgba(const PixelRows& rows) {
  if (cpu_has_ssse3()) {
    bgrx_to_rgba_ssse3(rows);
  } else {
    bgrx_to_rgba_scalar(rows);
  }
}

void bgrx_to_rgba_screen(const PixelRows& rows) {
  constexpr uint64_t kSlicedPixels = 1920 * 1080;
  // The product is taken in 64 bits so that it cannot wrap; exactly 1920 x 1080 already counts as
  // large.
  const unsigned parts = uint64_t{rows.width} * rows.height >= kSlicedPixels ? default_slices() : 1;
  run_in_slices(rows.height, parts, [&](size_t begin, size_t end, unsigned) {
    PixelRows part = rows;
    part.src += begin * rows.src_stride;
    part.dst += begin * rows.dst_stride;
    part.height = uint32_t(end - begin);
    bgrx_to_rgba(part);
  });
}

}  // namespace bm::screen
