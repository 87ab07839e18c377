#include "media/i420.hpp"

#include <immintrin.h>

namespace bm::media {

namespace {

void prepare(uint32_t width, uint32_t height, I420Frame& out) {
  out.width = width;
  out.height = height;
  out.data.resize(size_t{width} * height * 3 / 2);
}

// The two source rows 2j and 2j + 1 and where their samples go.
struct RowPair {
  const uint8_t *r0, *r1;
  uint8_t *y0, *y1, *u, *v;
};

RowPair row_pair(const uint8_t* rgba, uint32_t width, uint32_t j, I420Frame& out) {
  const size_t stride = size_t{width} * 4;
  const uint8_t* r0 = rgba + size_t{2 * j} * stride;
  uint8_t* y0 = out.y() + size_t{2 * j} * width;
  return {r0,
          r0 + stride,
          y0,
          y0 + width,
          out.u() + size_t{j} * (width / 2),
          out.v() + size_t{j} * (width / 2)};
}

// Columns [x0, width) of the row pair starting at row 2j.
void scalar_rows(const uint8_t* rgba, uint32_t width, uint32_t j, uint32_t x0, I420Frame& out) {
  const auto [r0, r1, y0, y1, u, v] = row_pair(rgba, width, j, out);
  for (uint32_t x = x0; x < width; x += 2) {
    const uint8_t* p[4] = {r0 + x * 4, r0 + x * 4 + 4, r1 + x * 4, r1 + x * 4 + 4};
    uint8_t* yy[4] = {y0 + x, y0 + x + 1, y1 + x, y1 + x + 1};
    int sr = 0, sg = 0, sb = 0;
    for (int k = 0; k < 4; ++k) {
      *yy[k] = uint8_t((66 * p[k][0] + 129 * p[k][1] + 25 * p[k][2] + 4096) >> 8);
      sr += p[k][0];
      sg += p[k][1];
      sb += p[k][2];
    }
    u[x / 2] = uint8_t((112 * sb - 38 * sr - 74 * sg + 131072) >> 10);
    v[x / 2] = uint8_t((112 * sr - 94 * sg - 18 * sb + 131072) >> 10);
  }
}

// Luma of 8 pixels as 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i luma8(__m256i px) {
  const __m256i rb = _mm256_maddubs_epi16(px, _mm256_set1_epi32(0x00190042));  // 66 R, 25 B
  const __m256i g = _mm256_srli_epi16(_mm256_and_si256(px, _mm256_set1_epi32(0x0000FF00)), 8);
  const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(rb, _mm256_set1_epi32(0x00010001)),
                                       _mm256_madd_epi16(g, _mm256_set1_epi32(129)));
  return _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(4096)), 8);
}

// Per-pixel chroma term (112 B - 38 R - 74 G, or the V form) as 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i chroma8(__m256i px, __m256i coefficients) {
  return _mm256_madd_epi16(_mm256_maddubs_epi16(px, coefficients), _mm256_set1_epi16(1));
}

__attribute__((target("avx2"))) inline __m256i order32(__m256i v) {
  return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

__attribute__((target("avx2"))) void store_chroma(const __m256i s[4], uint8_t* dst) {
  const __m256i bias = _mm256_set1_epi32(131072);
  const __m256i ab = _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(s[0], s[1]), bias), 10);
  const __m256i cd = _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(s[2], s[3]), bias), 10);
  const __m256i words = order32(_mm256_packus_epi32(ab, cd));
  const __m256i bytes = _mm256_packus_epi16(words, words);
  const __m256i low = _mm256_permute4x64_epi64(bytes, 0x08);  // qwords 0 and 2
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(low));
}

}  // namespace

bool cpu_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

void rgba_to_i420_scalar(const uint8_t* rgba, uint32_t width, uint32_t height, I420Frame& out) {
  prepare(width, height, out);
  for (uint32_t j = 0; j < height / 2; ++j) scalar_rows(rgba, width, j, 0, out);
}

__attribute__((target("avx2"))) void rgba_to_i420_avx2(const uint8_t* rgba, uint32_t width,
                                                       uint32_t height, I420Frame& out) {
  prepare(width, height, out);
  // Byte pairs (R, G) and (B, A) times signed coefficients.
  const __m256i cu = _mm256_set1_epi32(int32_t(0x0070B6DA));  // -38, -74, 112, 0
  const __m256i cv = _mm256_set1_epi32(int32_t(0x00EEA270));  // 112, -94, -18, 0
  const uint32_t simd_width = width & ~31u;
  for (uint32_t j = 0; j < height / 2; ++j) {
    const auto [r0, r1, y0, y1, u, v] = row_pair(rgba, width, j, out);
    for (uint32_t x = 0; x < simd_width; x += 32) {
      __m256i a[4], b[4], su[4], sv[4];
      for (int k = 0; k < 4; ++k) {
        a[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + (x + 8 * k) * 4));
        b[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + (x + 8 * k) * 4));
        su[k] = _mm256_add_epi32(chroma8(a[k], cu), chroma8(b[k], cu));
        sv[k] = _mm256_add_epi32(chroma8(a[k], cv), chroma8(b[k], cv));
      }
      for (int row = 0; row < 2; ++row) {
        const __m256i* p = row == 0 ? a : b;
        const __m256i lo = _mm256_packus_epi32(luma8(p[0]), luma8(p[1]));
        const __m256i hi = _mm256_packus_epi32(luma8(p[2]), luma8(p[3]));
        const __m256i bytes = order32(_mm256_packus_epi16(lo, hi));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>((row == 0 ? y0 : y1) + x), bytes);
      }
      store_chroma(su, u + x / 2);
      store_chroma(sv, v + x / 2);
    }
    if (simd_width < width) scalar_rows(rgba, width, j, simd_width, out);
  }
}

void rgba_to_i420(const uint8_t* rgba, uint32_t width, uint32_t height, I420Frame& out) {
  if (cpu_has_avx2())
    rgba_to_i420_avx2(rgba, width, height, out);
  else
    rgba_to_i420_scalar(rgba, width, height, out);
}

}  // namespace bm::media
