#pragma once
// Synthetic screen-like content for the encoder benchmarks: flat window
// chrome, lines of text-like glyphs, a gradient panel and a photo-like noisy
// region. Deterministic (fixed seed).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "core/bitmap.hpp"

namespace bm::bench {

inline RgbaBitmap screen_content(uint32_t width, uint32_t height) {
  RgbaBitmap image{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  std::mt19937 rng(12345);
  auto put = [&](uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* p = image.pixels.data() + (size_t{y} * width + x) * 4;
    p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
  };
  // Desktop and window backgrounds.
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const bool title = y % (height / 2) < height / 36;
      const bool sidebar = x < width / 6;
      if (title)
        put(x, y, 0x2b, 0x30, 0x3a);
      else if (sidebar)
        put(x, y, 0xee, 0xf0, 0xf3);
      else
        put(x, y, 0xff, 0xff, 0xff);
    }
  // A font of 64 glyphs, 8 x 14, with anti-aliased grey edges.
  constexpr int gw = 8, gh = 14;
  std::vector<uint8_t> font(64 * gw * gh);
  for (auto& v : font) {
    const unsigned roll = rng() % 10;
    v = roll < 2 ? 255 : roll < 3 ? 140 : roll < 4 ? 60 : 0;
  }
  // Text lines over the left two thirds of the content area.
  const uint32_t text_right = width * 2 / 3;
  for (uint32_t line_y = height / 30; line_y + gh < height; line_y += 20) {
    if (line_y % (height / 2) < height / 36 + 4) continue;
    uint32_t x = width / 6 + 16;
    while (x + gw < text_right) {
      if (rng() % 7 == 0) {  // a word gap
        x += gw;
        continue;
      }
      const uint8_t* glyph = font.data() + (rng() % 64) * gw * gh;
      for (int gy = 0; gy < gh; ++gy)
        for (int gx = 0; gx < gw; ++gx) {
          const uint8_t ink = glyph[gy * gw + gx];
          if (ink) {
            const uint8_t v = static_cast<uint8_t>(255 - ink * 0.85);
            put(x + gx, line_y + gy, v, v, static_cast<uint8_t>(v + ink / 10));
          }
        }
      x += gw;
    }
  }
  // A gradient panel and, below it, a photo-like region (smooth + noise).
  const uint32_t px = text_right + 16, pw = width - px - 16;
  for (uint32_t y = height / 12; y < height / 3; ++y)
    for (uint32_t x = px; x < px + pw; ++x)
      put(x, y, static_cast<uint8_t>(40 + 160 * (x - px) / pw), static_cast<uint8_t>(90 + y % 64),
          200);
  std::normal_distribution<double> noise(0.0, 9.0);
  for (uint32_t y = height / 3 + 16; y < height * 5 / 6; ++y)
    for (uint32_t x = px; x < px + pw; ++x) {
      const double base_r = 120 + 80 * std::sin(x * 0.013) * std::cos(y * 0.009);
      const double base_g = 110 + 60 * std::sin((x + y) * 0.007);
      const double base_b = 90 + 50 * std::cos(x * 0.004 - y * 0.011);
      auto c = [&](double v) {
        return static_cast<uint8_t>(std::clamp(v + noise(rng), 0.0, 255.0));
      };
      put(x, y, c(base_r), c(base_g), c(base_b));
    }
  return image;
}

}  // namespace bm::bench
