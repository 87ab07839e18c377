#include "media/resize.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/slices.hpp"
#include "media/cpu.hpp"

namespace bm::media {
namespace {

// Coverage of one target pixel along one axis, in units of 1/target of a
// source pixel: target pixel t spans [t * src, (t + 1) * src), source pixel
// s spans [s * dst, (s + 1) * dst). Exact integers, no rounding until the end.
struct Span {
  uint32_t first = 0;
  std::vector<uint32_t> weights;  // for first, first + 1, ...
};

std::vector<Span> spans(uint32_t src, uint32_t dst) {
  std::vector<Span> out(dst);
  for (uint32_t t = 0; t < dst; ++t) {
    const uint64_t lo = uint64_t{t} * src, hi = lo + src;
    Span& span = out[t];
    span.first = static_cast<uint32_t>(lo / dst);
    for (uint64_t s = span.first; s * dst < hi; ++s) {
      const uint64_t a = std::max(lo, s * dst), b = std::min(hi, (s + 1) * dst);
      span.weights.push_back(static_cast<uint32_t>(b - a));
    }
  }
  return out;
}

// n / d for n up to `most`, by a multiply where most * d < 2^64: a
// division per channel of every target pixel was most of the preview's
// time. With m = ceil(2^64 / d), n * m / 2^64 exceeds n / d by less than
// n * d / 2^64 / d < 1 / d, so it never reaches the next integer.
class ExactDivision {
 public:
  ExactDivision(uint64_t d, uint64_t most)
      : d_(d),
        m_(d > 1 && static_cast<unsigned __int128>(most) * d >> 64 == 0 ? ~uint64_t{0} / d + 1
                                                                        : 0) {}
  uint64_t operator()(uint64_t n) const {
    return m_ ? uint64_t((static_cast<unsigned __int128>(n) * m_) >> 64) : n / d_;
  }

 private:
  uint64_t d_;
  uint64_t m_;  // 0: divide
};

// Each target row sums its source rows into one row of column sums first
// (a plain multiply-add over the row, which the compiler vectorises), then
// each target pixel sums the columns under it: the same exact integer sums
// as weighting every source pixel by both axes at once, at a fraction of the
// work. Column sums reach 255 * source height, so tall sources take 64 bits.
template <class Column>
[[gnu::always_inline]] inline void resize_rows(const RgbaBitmap& image, RgbaBitmap& out,
                                               const std::vector<Span>& xs,
                                               const std::vector<Span>& ys, uint32_t ty0,
                                               uint32_t ty1) {
  const uint64_t area = uint64_t{image.width} * image.height;
  const ExactDivision by_area(area, 255 * area + area / 2);
  const size_t src_stride = size_t{image.width} * 4;
  std::vector<Column> column(src_stride);
  for (uint32_t ty = ty0; ty < ty1; ++ty) {
    std::fill(column.begin(), column.end(), 0);
    const Span& sy = ys[ty];
    for (size_t j = 0; j < sy.weights.size(); ++j) {
      const uint8_t* row = image.pixels.data() + (sy.first + j) * src_stride;
      const Column wy = sy.weights[j];
      for (size_t i = 0; i < src_stride; ++i) column[i] += Column{row[i]} * wy;
    }
    uint8_t* dst = out.pixels.data() + size_t{ty} * out.width * 4;
    for (uint32_t tx = 0; tx < out.width; ++tx) {
      const Span& sx = xs[tx];
      const Column* c = column.data() + size_t{sx.first} * 4;
      uint64_t sum[4] = {};
      for (uint32_t wx : sx.weights) {
        for (int k = 0; k < 4; ++k) sum[k] += uint64_t{c[k]} * wx;
        c += 4;
      }
      for (int k = 0; k < 4; ++k)
        dst[size_t{tx} * 4 + k] = static_cast<uint8_t>(by_area(sum[k] + area / 2));
    }
  }
}

// The same loops compiled for AVX2 where the processor has it: the column
// sums then take eight channels an instruction, and the preview, made beside
// the image's encode, takes that much less of the cores it shares.
template <class Column>
__attribute__((target("avx2"))) void resize_rows_avx2(const RgbaBitmap& image, RgbaBitmap& out,
                                                      const std::vector<Span>& xs,
                                                      const std::vector<Span>& ys, uint32_t ty0,
                                                      uint32_t ty1) {
  resize_rows<Column>(image, out, xs, ys, ty0, ty1);
}

template <class Column>
void resize_rows_here(const RgbaBitmap& image, RgbaBitmap& out, const std::vector<Span>& xs,
                      const std::vector<Span>& ys, uint32_t ty0, uint32_t ty1) {
  if (cpu_has_avx2())
    resize_rows_avx2<Column>(image, out, xs, ys, ty0, ty1);
  else
    resize_rows<Column>(image, out, xs, ys, ty0, ty1);
}

}  // namespace

RgbaBitmap resize_area(const RgbaBitmap& image, uint32_t width, uint32_t height) {
  RgbaBitmap out;
  out.width = width;
  out.height = height;
  out.pixels.resize(size_t{width} * height * 4);
  const std::vector<Span> xs = spans(image.width, width);
  const std::vector<Span> ys = spans(image.height, height);
  const bool narrow_sums = uint64_t{255} * image.height <= UINT32_MAX;
  // Big sources are split by target rows across a few cores.
  const uint64_t area = uint64_t{image.width} * image.height;
  run_in_slices(height, area >= 1'000'000 ? default_slices() : 1,
                [&](size_t begin, size_t end, unsigned) {
                  if (narrow_sums)
                    resize_rows_here<uint32_t>(image, out, xs, ys, uint32_t(begin), uint32_t(end));
                  else
                    resize_rows_here<uint64_t>(image, out, xs, ys, uint32_t(begin), uint32_t(end));
                });
  return out;
}

}  // namespace bm::media
