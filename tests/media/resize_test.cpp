#include <gtest/gtest.h>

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

}  // namespace
}  // namespace bm::media
