#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "core/slices.hpp"
#include "media/cpu.hpp"
#include "media/resize.hpp"

namespace bm::media {
namespace {

constexpr int kShift = 14;  // weights in units of 1/16384

// Taps of one target pixel along one axis: the triangle (tent) filter,
// widened by the scale when shrinking so every source pixel counts.
struct Taps {
  uint32_t first = 0;
  uint32_t count = 0;
  size_t offset = 0;  // into Axis::weights
};

struct Axis {
  std::vector<Taps> taps;
  std::vector<int32_t> weights;
};

Axis axis(uint32_t src, uint32_t dst) {
  Axis a;
  a.taps.resize(dst);
  const double scale = double(src) / dst;
  const double support = std::max(1.0, scale);
  std::vector<double> w;
  for (uint32_t t = 0; t < dst; ++t) {
    const double centre = (t + 0.5) * scale - 0.5;
    const int64_t lo = std::max<int64_t>(0, int64_t(std::floor(centre - support)) + 1);
    const int64_t hi =
        std::min<int64_t>(int64_t(src) - 1, int64_t(std::ceil(centre + support)) - 1);
    w.clear();
    double sum = 0;
    for (int64_t s = lo; s <= hi; ++s) {
      const double v = std::max(0.0, 1.0 - std::abs(double(s) - centre) / support);
      w.push_back(v);
      sum += v;
    }
    Taps& tp = a.taps[t];
    if (w.empty() || sum <= 0) {  // a centre outside the source: the nearest edge pixel
      tp.first = uint32_t(std::clamp<int64_t>(int64_t(std::lround(centre)), 0, src - 1));
      tp.count = 1;
      tp.offset = a.weights.size();
      a.weights.push_back(1 << kShift);
      continue;
    }
    tp.first = uint32_t(lo);
    tp.count = uint32_t(w.size());
    tp.offset = a.weights.size();
    // Rounded weights whose sum is exactly one: the rest goes to the largest.
    int32_t total = 0;
    size_t largest = 0;
    for (size_t i = 0; i < w.size(); ++i) {
      const auto q = int32_t(std::lround(w[i] / sum * (1 << kShift)));
      a.weights.push_back(q);
      total += q;
      if (w[i] > w[largest]) largest = i;
    }
    a.weights[tp.offset + largest] += (1 << kShift) - total;
  }
  return a;
}

uint8_t clamp_round(int32_t v) {
  v = (v + (1 << (kShift - 1))) >> kShift;
  return uint8_t(std::clamp(v, 0, 255));
}

// One target row in two passes: vertical first, over whole source rows
// (contiguous), into `column`; then across it.
void scalar_row(const RgbaBitmap& image, const Axis& xs, const Taps& ty_taps,
                const int32_t* ty_weights, std::vector<int32_t>& acc, uint8_t* column, uint8_t* dst,
                uint32_t width) {
  const size_t src_row = size_t{image.width} * 4;
  std::fill(acc.begin(), acc.end(), 0);
  for (uint32_t k = 0; k < ty_taps.count; ++k) {
    const uint8_t* row = image.pixels.data() + (ty_taps.first + k) * src_row;
    const int32_t wy = ty_weights[k];
    for (size_t i = 0; i < src_row; ++i) acc[i] += wy * row[i];
  }
  for (size_t i = 0; i < src_row; ++i) column[i] = clamp_round(acc[i]);
  for (uint32_t tx = 0; tx < width; ++tx) {
    const Taps& t = xs.taps[tx];
    const uint8_t* p = column + size_t{t.first} * 4;
    const int32_t* w = xs.weights.data() + t.offset;
    int32_t r = 0, g = 0, b = 0, a = 0;
    for (uint32_t k = 0; k < t.count; ++k, p += 4) {
      r += w[k] * p[0];
      g += w[k] * p[1];
      b += w[k] * p[2];
      a += w[k] * p[3];
    }
    dst[tx * 4 + 0] = clamp_round(r);
    dst[tx * 4 + 1] = clamp_round(g);
    dst[tx * 4 + 2] = clamp_round(b);
    dst[tx * 4 + 3] = clamp_round(a);
  }
}

// Two 16-bit weights side by side, as _mm256_madd_epi16 pairs them.
inline int32_t weight_pair(int32_t first, int32_t second) {
  return int32_t((uint32_t(uint16_t(first))) | (uint32_t(uint16_t(second)) << 16));
}

// Rows with more taps than this take the plain loops.
constexpr uint32_t kMaxVectorTaps = 16;

// The horizontal taps laid out for the AVX2 row: per target pixel, groups of
// four source pixels, each group's weights as the multiply-add meets them
// (w0 w1 four times, then w2 w3 four times; 0 past the last tap).
struct AcrossPlan {
  std::vector<uint32_t> group_end;    // per target pixel, one past its last group
  std::vector<uint32_t> first;        // per group, its first source pixel
  std::vector<int32_t> pair_weights;  // per group, 8 weight pairs
};

AcrossPlan across_plan(const Axis& xs) {
  AcrossPlan plan;
  plan.group_end.reserve(xs.taps.size());
  for (const Taps& t : xs.taps) {
    const int32_t* w = xs.weights.data() + t.offset;
    for (uint32_t k = 0; k < t.count; k += 4) {
      auto weight = [&](uint32_t i) { return k + i < t.count ? w[k + i] : 0; };
      plan.first.push_back(t.first + k);
      for (int half = 0; half < 2; ++half)
        for (int c = 0; c < 4; ++c)
          plan.pair_weights.push_back(weight_pair(weight(2 * half), weight(2 * half + 1)));
    }
    plan.group_end.push_back(uint32_t(plan.first.size()));
  }
  return plan;
}

// The same sums as scalar_row in 16 x 16 -> 32-bit multiply-adds (exact: every
// weight fits 16 bits, see fits_madd).
__attribute__((target("avx2"))) void avx2_row(const RgbaBitmap& image, const AcrossPlan& across,
                                              const Taps& ty_taps, const int32_t* ty_weights,
                                              uint8_t* column, uint8_t* dst, uint32_t width) {
  const size_t src_row = size_t{image.width} * 4;
  // Down: source rows in pairs, each pair's bytes interleaved to meet its two
  // weights; an odd last row is paired with the first at weight 0.
  const uint32_t pairs = (ty_taps.count + 1) / 2;
  const uint8_t* rows[kMaxVectorTaps];
  __m256i weights[kMaxVectorTaps / 2];
  for (uint32_t k = 0; k < ty_taps.count; ++k)
    rows[k] = image.pixels.data() + size_t{ty_taps.first + k} * src_row;
  if (ty_taps.count % 2) rows[ty_taps.count] = rows[0];
  for (uint32_t k = 0; k < pairs; ++k)
    weights[k] = _mm256_set1_epi32(
        weight_pair(ty_weights[2 * k], 2 * k + 1 < ty_taps.count ? ty_weights[2 * k + 1] : 0));
  const __m256i round = _mm256_set1_epi32(1 << (kShift - 1));
  size_t i = 0;
  for (; i + 16 <= src_row; i += 16) {
    __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
    for (uint32_t k = 0; k < pairs; ++k) {
      const __m256i a =
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * k] + i)));
      const __m256i b = _mm256_cvtepu8_epi16(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * k + 1] + i)));
      lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), weights[k]));
      hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), weights[k]));
    }
    lo = _mm256_srai_epi32(_mm256_add_epi32(lo, round), kShift);
    hi = _mm256_srai_epi32(_mm256_add_epi32(hi, round), kShift);
    // The unpacks worked within 128-bit lanes; packing them back restores the order.
    const __m256i words = _mm256_packs_epi32(lo, hi);
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(column + i), _mm256_castsi256_si128(bytes));
  }
  for (; i < src_row; ++i) {
    int32_t acc = 0;
    for (uint32_t k = 0; k < ty_taps.count; ++k) acc += ty_weights[k] * rows[k][i];
    column[i] = clamp_round(acc);
  }
  // Across: four source pixels a group, channels interleaved by pairs
  // (r0 r1 g0 g1 b0 b1 a0 a1 | r2 r3 ...); `column` has room for the read past
  // its last pixel, which meets weight 0.
  const __m128i interleave = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  const __m128i round4 = _mm_set1_epi32(1 << (kShift - 1));
  const auto* pair_weights = reinterpret_cast<const __m256i*>(across.pair_weights.data());
  uint32_t g = 0;
  for (uint32_t tx = 0; tx < width; ++tx) {
    __m256i acc = _mm256_setzero_si256();
    for (const uint32_t end = across.group_end[tx]; g < end; ++g) {
      const __m128i px =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(column + size_t{across.first[g]} * 4));
      const __m128i ordered = _mm_shuffle_epi8(px, interleave);
      acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_cvtepu8_epi16(ordered),
                                                    _mm256_loadu_si256(pair_weights + g)));
    }
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    sum = _mm_srai_epi32(_mm_add_epi32(sum, round4), kShift);
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(sum, sum), sum);
    const int32_t rgba = _mm_cvtsi128_si32(packed);
    std::memcpy(dst + size_t{tx} * 4, &rgba, 4);
  }
}

bool fits_madd(const Axis& a) {
  return std::ranges::all_of(a.weights, [](int32_t w) { return w >= -32768 && w <= 32767; });
}

void resize_rows(const RgbaBitmap& image, uint32_t width, uint32_t height, RgbaBitmap& out,
                 unsigned threads, bool simd) {
  out.width = width;
  out.height = height;
  out.pixels.resize(size_t{width} * height * 4);
  const Axis xs = axis(image.width, width);
  const Axis ys = axis(image.height, height);
  simd = simd && cpu_has_avx2() && fits_madd(xs) && fits_madd(ys);
  const AcrossPlan across = simd ? across_plan(xs) : AcrossPlan{};
  const size_t src_row = size_t{image.width} * 4;

  auto rows = [&](uint32_t ty0, uint32_t ty1) {
    std::vector<int32_t> acc(src_row);
    std::vector<uint8_t> column(src_row + 16, 0);  // + the group read past the end
    for (uint32_t ty = ty0; ty < ty1; ++ty) {
      const Taps& t = ys.taps[ty];
      const int32_t* w = ys.weights.data() + t.offset;
      uint8_t* dst = out.pixels.data() + size_t{ty} * width * 4;
      if (simd && t.count <= kMaxVectorTaps)
        avx2_row(image, across, t, w, column.data(), dst, width);
      else
        scalar_row(image, xs, t, w, acc, column.data(), dst, width);
    }
  };

  unsigned parts = threads ? threads : default_slices();
  if (image.pixel_count() < 500'000) parts = 1;
  run_in_slices(height, parts,
                [&](size_t ty0, size_t ty1, unsigned) { rows(uint32_t(ty0), uint32_t(ty1)); });
}

}  // namespace

void resize_triangle_into(const RgbaBitmap& image, uint32_t width, uint32_t height, RgbaBitmap& out,
                          unsigned threads) {
  resize_rows(image, width, height, out, threads, true);
}

void resize_triangle_scalar_into(const RgbaBitmap& image, uint32_t width, uint32_t height,
                                 RgbaBitmap& out, unsigned threads) {
  resize_rows(image, width, height, out, threads, false);
}

RgbaBitmap resize_triangle(const RgbaBitmap& image, uint32_t width, uint32_t height) {
  RgbaBitmap out;
  resize_triangle_into(image, width, height, out);
  return out;
}

RgbaBitmap resize_thumbnail(const RgbaBitmap& image, uint32_t width, uint32_t height) {
  // Block averages when shrinking; where a target pixel covers less than one
  // source pixel, the nearest source pixels are interpolated instead.
  if (image.width >= width && image.height >= height) return resize_area(image, width, height);
  return resize_triangle(image, width, height);
}

}  // namespace bm::media
