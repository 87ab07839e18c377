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

RowPair row_pair(const PixelView& px, uint32_t j, I420Frame& out) {
  const uint32_t width = px.width;
  uint8_t* y0 = out.y() + size_t{2 * j} * width;
  return {px.row(2 * j),
          px.row(2 * j + 1),
          y0,
          y0 + width,
          out.u() + size_t{j} * (width / 2),
          out.v() + size_t{j} * (width / 2)};
}

// Columns [x0, width) of the row pair starting at row 2j; `ri` and `bi` are
// the byte offsets of red and blue in a pixel.
void scalar_rows(const PixelView& px, uint32_t j, uint32_t x0, I420Frame& out) {
  const auto [r0, r1, y0, y1, u, v] = row_pair(px, j, out);
  const int ri = px.order == PixelOrder::Rgba ? 0 : 2, bi = 2 - ri;
  for (uint32_t x = x0; x < px.width; x += 2) {
    const uint8_t* p[4] = {r0 + x * 4, r0 + x * 4 + 4, r1 + x * 4, r1 + x * 4 + 4};
    uint8_t* yy[4] = {y0 + x, y0 + x + 1, y1 + x, y1 + x + 1};
    int sr = 0, sg = 0, sb = 0;
    for (int k = 0; k < 4; ++k) {
      const int r = p[k][ri], g = p[k][1], b = p[k][bi];
      *yy[k] = uint8_t((66 * r + 129 * g + 25 * b + 4096) >> 8);
      sr += r;
      sg += g;
      sb += b;
    }
    u[x / 2] = uint8_t((112 * sb - 38 * sr - 74 * sg + 131072) >> 10);
    v[x / 2] = uint8_t((112 * sr - 94 * sg - 18 * sb + 131072) >> 10);
  }
}

// Luma of 8 pixels as 32-bit lanes; `rb` weighs the bytes 0 and 2 (66 R and 25 B
// in either order).
__attribute__((target("avx2"))) inline __m256i luma8(__m256i px, __m256i rb_weights) {
  const __m256i rb = _mm256_maddubs_epi16(px, rb_weights);
  const __m256i g = _mm256_srli_epi16(_mm256_and_si256(px, _mm256_set1_epi32(0x0000FF00)), 8);
  const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(rb, _mm256_set1_epi32(0x00010001)),
                                       _mm256_madd_epi16(g, _mm256_set1_epi32(129)));
  return _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(4096)), 8);
}

// Per-pixel chroma term (112 B - 38 R - 74 G, or the V form) as 32-bit lanes,
// the coefficients in the pixels' byte order.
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

namespace {

// Row pairs [j0, j1) of a prepared `out`.
void scalar_pairs(const PixelView& px, size_t j0, size_t j1, I420Frame& out) {
  for (size_t j = j0; j < j1; ++j) scalar_rows(px, uint32_t(j), 0, out);
}

__attribute__((target("avx2"))) void avx2_pairs(const PixelView& px, size_t j0, size_t j1,
                                                I420Frame& out) {
  // Signed weights of the four bytes of a pixel: (R, G, B, A) or (B, G, R, X).
  const bool rgba = px.order == PixelOrder::Rgba;
  const __m256i cy = _mm256_set1_epi32(rgba ? 0x00190042 : 0x00420019);           // 66 R, 25 B
  const __m256i cu = _mm256_set1_epi32(int32_t(rgba ? 0x0070B6DA : 0x00DAB670));  // -38, -74, 112
  const __m256i cv = _mm256_set1_epi32(int32_t(rgba ? 0x00EEA270 : 0x0070A2EE));  // 112, -94, -18
  const uint32_t simd_width = px.width & ~31u;
  for (uint32_t j = uint32_t(j0); j < j1; ++j) {
    const auto [r0, r1, y0, y1, u, v] = row_pair(px, j, out);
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
        const __m256i lo = _mm256_packus_epi32(luma8(p[0], cy), luma8(p[1], cy));
        const __m256i hi = _mm256_packus_epi32(luma8(p[2], cy), luma8(p[3], cy));
        const __m256i bytes = order32(_mm256_packus_epi16(lo, hi));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>((row == 0 ? y0 : y1) + x), bytes);
      }
      store_chroma(su, u + x / 2);
      store_chroma(sv, v + x / 2);
    }
    if (simd_width < px.width) scalar_rows(px, j, simd_width, out);
  }
}

}  // namespace

void to_i420_scalar(const PixelView& px, I420Frame& out) {
  prepare(px.width, px.height, out);
  scalar_pairs(px, 0, px.height / 2, out);
}

void to_i420_avx2(const PixelView& px, I420Frame& out) {
  prepare(px.width, px.height, out);
  avx2_pairs(px, 0, px.height / 2, out);
}

void to_i420(const PixelView& px, I420Frame& out) {
  prepare(px.width, px.height, out);
  // One thread: starting a second per frame costs more wall time than the
  // half of a 1080p conversion it would take over.
  (cpu_has_avx2() ? avx2_pairs : scalar_pairs)(px, 0, px.height / 2, out);
}

}  // namespace bm::media
