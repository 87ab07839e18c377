#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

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

}  // namespace

void resize_triangle_into(const RgbaBitmap& image, uint32_t width, uint32_t height, RgbaBitmap& out,
                          unsigned threads) {
  out.width = width;
  out.height = height;
  out.pixels.resize(size_t{width} * height * 4);
  const Axis xs = axis(image.width, width);
  const Axis ys = axis(image.height, height);
  const size_t src_row = size_t{image.width} * 4;

  auto rows = [&](uint32_t ty0, uint32_t ty1) {
    std::vector<int32_t> acc(src_row);
    std::vector<uint8_t> column(src_row);
    for (uint32_t ty = ty0; ty < ty1; ++ty) {
      // Vertical first, over whole source rows (contiguous, vectorises).
      const Taps& ty_taps = ys.taps[ty];
      std::fill(acc.begin(), acc.end(), 0);
      for (uint32_t k = 0; k < ty_taps.count; ++k) {
        const uint8_t* row = image.pixels.data() + (ty_taps.first + k) * src_row;
        const int32_t wy = ys.weights[ty_taps.offset + k];
        for (size_t i = 0; i < src_row; ++i) acc[i] += wy * row[i];
      }
      for (size_t i = 0; i < src_row; ++i) column[i] = clamp_round(acc[i]);
      // Then across the row.
      uint8_t* dst = out.pixels.data() + size_t{ty} * width * 4;
      for (uint32_t tx = 0; tx < width; ++tx) {
        const Taps& t = xs.taps[tx];
        const uint8_t* p = column.data() + size_t{t.first} * 4;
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
  };

  unsigned parts = threads ? threads : std::max(1u, std::thread::hardware_concurrency());
  if (image.pixel_count() < 500'000) parts = 1;
  parts = std::min<unsigned>(parts, height);
  if (parts <= 1) {
    rows(0, height);
    return;
  }
  std::vector<std::jthread> workers;
  for (unsigned i = 1; i < parts; ++i)
    workers.emplace_back(rows, uint32_t(uint64_t{height} * i / parts),
                         uint32_t(uint64_t{height} * (i + 1) / parts));
  rows(0, uint32_t(height / parts));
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
