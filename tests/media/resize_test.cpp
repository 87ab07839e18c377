#include <gtest/gtest.h>

#include <random>

#include "media/cpu.hpp"
#include "media/resize.hpp"

namespace bm::media {
namespace {

RgbaBitmap grey_row(std::vector<uint8_t> values) {
  RgbaBitmap image{static_cast<uint32_t>(values.size()), 1, {}};
  for (uint8_t v : values) image.pixels.insert(image.pixels.end(), {v, v, v, 255});
  return image;
}

std::vector<uint8_t> reds(const RgbaBitmap& image) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < image.pixels.size(); i += 4) out.push_back(image.pixels[i]);
  return out;
}

TEST(ResizeArea, AveragesTheCoveredSourceArea) {
  struct Case {
    std::vector<uint8_t> in;
    uint32_t width;
    std::vector<uint8_t> out;
  };
  const Case cases[] = {
      {{0, 100}, 1, {50}},
      {{0, 90, 30}, 2, {30, 50}},  // 3 -> 2: (2*0 + 90)/3, (90 + 2*30)/3
      {{10, 20, 30, 40}, 2, {15, 35}},
      {{0, 255}, 4, {0, 0, 255, 255}},  // enlarging repeats
      {{0, 1}, 1, {1}},                 // halves round up
  };
  for (const Case& c : cases) EXPECT_EQ(reds(resize_area(grey_row(c.in), c.width, 1)), c.out);
}

TEST(ResizeArea, GivesTheExactTargetSizeWhateverTheShape) {
  // A 4000 x 1000 image squeezed, a 100 x 50 image enlarged, both to 560 x 320;
  // a uniform colour stays that colour, alpha included.
  for (auto [w, h] : {std::pair{4000u, 1000u}, std::pair{100u, 50u}, std::pair{1u, 1u}}) {
    RgbaBitmap image{w, h, {}};
    for (uint64_t i = 0; i < image.pixel_count(); ++i)
      image.pixels.insert(image.pixels.end(), {1, 2, 3, 4});
    const RgbaBitmap out = resize_area(image, 560, 320);
    ASSERT_EQ(out.width, 560u);
    ASSERT_EQ(out.height, 320u);
    for (size_t i = 0; i < out.pixels.size(); i += 4)
      ASSERT_EQ((std::vector<uint8_t>(out.pixels.begin() + i, out.pixels.begin() + i + 4)),
                (std::vector<uint8_t>{1, 2, 3, 4}));
  }
}

TEST(ResizeArea, ThreadedSplitMatchesTheFormulaAtEveryRow) {
  // Big enough to be split across threads: each target row still averages
  // its own source rows (value = source row index).
  RgbaBitmap image{1000, 1600, {}};
  image.pixels.resize(size_t{1000} * 1600 * 4);
  for (uint32_t y = 0; y < 1600; ++y)
    for (uint32_t x = 0; x < 1000; ++x)
      image.pixels[(size_t{y} * 1000 + x) * 4] = static_cast<uint8_t>(y / 8);
  const RgbaBitmap out = resize_area(image, 10, 200);
  for (uint32_t ty = 0; ty < 200; ++ty) ASSERT_EQ(out.pixels[size_t{ty} * 10 * 4], ty) << ty;
}

// Random pixels over gradients and stripes, with transparent columns: every
// tap's weight shows in the result.
RgbaBitmap noisy(uint32_t w, uint32_t h, uint32_t seed);

// Every source pixel weighted by its overlap with the target pixel on both
// axes, the sum rounded and divided by the source area.
RgbaBitmap area_reference(const RgbaBitmap& image, uint32_t width, uint32_t height) {
  RgbaBitmap out{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  auto overlap = [](uint64_t t, uint64_t s, uint32_t src, uint32_t dst) {
    const uint64_t lo = std::max(t * src, s * dst), hi = std::min((t + 1) * src, (s + 1) * dst);
    return hi > lo ? hi - lo : 0;
  };
  const uint64_t area = uint64_t{image.width} * image.height;
  for (uint32_t ty = 0; ty < height; ++ty)
    for (uint32_t tx = 0; tx < width; ++tx)
      for (int k = 0; k < 4; ++k) {
        uint64_t sum = 0;
        for (uint32_t sy = 0; sy < image.height; ++sy) {
          const uint64_t wy = overlap(ty, sy, image.height, height);
          if (!wy) continue;
          for (uint32_t sx = 0; sx < image.width; ++sx)
            sum += wy * overlap(tx, sx, image.width, width) *
                   image.pixels[(size_t{sy} * image.width + sx) * 4 + k];
        }
        out.pixels[(size_t{ty} * width + tx) * 4 + k] = uint8_t((sum + area / 2) / area);
      }
  return out;
}

TEST(ResizeArea, EveryPixelIsTheRoundedAreaAverage) {
  struct Case {
    uint32_t sw, sh, tw, th;
  };
  // Down by whole and odd factors, up, one pixel, and a source big enough
  // to be split across threads.
  for (const Case c : {Case{1, 1, 3, 2}, Case{7, 5, 3, 2}, Case{64, 48, 16, 12},
                       Case{97, 61, 13, 29}, Case{5, 3, 11, 7}, Case{1300, 800, 56, 32}}) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " to " << c.tw << "x" << c.th);
    const RgbaBitmap image = noisy(c.sw, c.sh, c.sw + c.th);
    EXPECT_EQ(resize_area(image, c.tw, c.th), area_reference(image, c.tw, c.th));
  }
}

RgbaBitmap noisy(uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  RgbaBitmap b{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &b.pixels[(size_t{y} * w + x) * 4];
      const uint32_t n = rng();
      p[0] = uint8_t(n);
      p[1] = uint8_t((x * 255) / w);
      p[2] = uint8_t(n >> 8 & (y % 2 ? 0xFF : 0x0F));
      p[3] = uint8_t(x % 7 == 0 ? 0 : 255);
    }
  return b;
}

uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t v : bytes) h = (h ^ v) * 1099511628211ull;
  return h;
}

TEST(ResizeTriangle, PlainLoopsKeepTheirBytes) {
  // Digests of what the resize has always given for this fixture: a faster
  // path may not change the recorded picture.
  const RgbaBitmap image = noisy(1283, 723, 9);
  const struct {
    uint32_t w, h;
    uint64_t digest;
  } cases[] = {{641, 361, 0x617ef3820854e1ceull},
               {1920, 1080, 0xbc19e5a8ec1e08e4ull},
               {960, 540, 0x30c380658e1c817full},
               {99, 13, 0x0a123148208fd3b9ull}};
  for (const auto& c : cases) {
    RgbaBitmap out;
    resize_triangle_scalar_into(image, c.w, c.h, out, 1);
    EXPECT_EQ(fnv1a(out.pixels), c.digest) << c.w << "x" << c.h;
  }
}

TEST(ResizeTriangle, Avx2GivesThePlainBytes) {
  if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2 here";
  const struct {
    uint32_t sw, sh, w, h;
  } cases[] = {
      {3840, 2160, 1920, 1080},  // halving, split across threads
      {2560, 1440, 1920, 1080},  // 4 : 3, three taps
      {1283, 723, 641, 361},     // odd sides both ways
      {1074, 600, 958, 536},     // a slight shrink
      {17, 9, 40, 31},           // enlarging: two taps
      {401, 5, 7, 2},            // > 16 taps a row: the plain loop takes those rows
      {3, 1001, 2, 3},           // tails narrower than one vector
      {1, 1, 5, 3},
      {999, 333, 998, 332},
  };
  for (const auto& c : cases) {
    const RgbaBitmap image = noisy(c.sw, c.sh, c.sw + c.h);
    for (unsigned threads : {1u, 0u}) {
      RgbaBitmap plain, fast;
      resize_triangle_scalar_into(image, c.w, c.h, plain, threads);
      resize_triangle_into(image, c.w, c.h, fast, threads);
      ASSERT_EQ(fast.width, c.w);
      ASSERT_EQ(fast.height, c.h);
      ASSERT_TRUE(plain.pixels == fast.pixels)
          << c.sw << "x" << c.sh << " -> " << c.w << "x" << c.h << " threads " << threads;
    }
  }
}

}  // namespace
}  // namespace bm::media
