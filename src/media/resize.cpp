#include "media/resize.hpp"

#include <algorithm>
#include <thread>
#include <vector>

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

}  // namespace

RgbaBitmap resize_area(const RgbaBitmap& image, uint32_t width, uint32_t height) {
  RgbaBitmap out;
  out.width = width;
  out.height = height;
  out.pixels.resize(size_t{width} * height * 4);
  const std::vector<Span> xs = spans(image.width, width);
  const std::vector<Span> ys = spans(image.height, height);
  // Every weight product sums to src_w * src_h per target pixel.
  const uint64_t area = uint64_t{image.width} * image.height;
  const size_t src_stride = size_t{image.width} * 4;

  auto rows = [&](uint32_t ty0, uint32_t ty1) {
    std::vector<uint64_t> acc(size_t{width} * 4);
    for (uint32_t ty = ty0; ty < ty1; ++ty) {
      std::fill(acc.begin(), acc.end(), 0);
      const Span& sy = ys[ty];
      for (size_t j = 0; j < sy.weights.size(); ++j) {
        const uint8_t* row = image.pixels.data() + (sy.first + j) * src_stride;
        const uint64_t wy = sy.weights[j];
        for (uint32_t tx = 0; tx < width; ++tx) {
          const Span& sx = xs[tx];
          const uint8_t* p = row + size_t{sx.first} * 4;
          uint64_t r = 0, g = 0, b = 0, a = 0;
          for (uint32_t wx : sx.weights) {
            r += uint64_t{p[0]} * wx;
            g += uint64_t{p[1]} * wx;
            b += uint64_t{p[2]} * wx;
            a += uint64_t{p[3]} * wx;
            p += 4;
          }
          uint64_t* o = acc.data() + size_t{tx} * 4;
          o[0] += r * wy;
          o[1] += g * wy;
          o[2] += b * wy;
          o[3] += a * wy;
        }
      }
      uint8_t* dst = out.pixels.data() + size_t{ty} * width * 4;
      for (size_t i = 0; i < acc.size(); ++i)
        dst[i] = static_cast<uint8_t>((acc[i] + area / 2) / area);
    }
  };

  // Big sources are split by target rows across the cores.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned parts = area >= 1'000'000 ? std::min<unsigned>(cores, height) : 1;
  std::vector<std::jthread> workers;
  for (unsigned i = 1; i < parts; ++i)
    workers.emplace_back(rows, height * i / parts, height * (i + 1) / parts);
  rows(0, height / parts);
  return out;
}

}  // namespace bm::media
