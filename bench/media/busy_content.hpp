/*
 * Builds an opaque RGBA image in two layers that draw from one random generator. Eight octaves of
 * noise are summed as floats and scaled to bytes, then a panel of random glyphs is painted over
 * part of the result. The draws run in a fixed sequence (lattices, font, text lines), so adding or
 * moving one changes everything drawn after it.
 */
#pragma once
// Busy desktop content for the capture benchmarks: photo-like fractal noise
// over the whole screen with a terminal full of text over its left half.
// Deterministic (fixed seed). Costlier to compress than screen_content.hpp.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include "core/bitmap.hpp"
namespace bm::bench {

inline RgbaBitmap busy_content(uint32_t width, uint32_t height) {
  RgbaBitmap image{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  std::mt19937 rng(777);
  // Value noise on a lattice per octave, bilinear, summed with halving amplitude.
  auto lattice = [&](int cells) {
    // Sampling reads ix + 1 and iy + 1, with ix up to cells - 1, so a row needs at least cells + 1
    // values. The stride of cells + 2 must match the one in at().
    std::vector<float> v(size_t(cells + 2) * (cells + 2));
    for (auto& x : v) x = std::uniform_real_distribution<float>(0, 1)(rng);
    return v;
  };
  std::vector<float> acc(size_t{width} * height * 3, 0.f);
  float amp = 1.f, total = 0.f;
  for (int octave = 0, cells = 4; octave < 8; ++octave, cells *= 2, amp *= 0.55f) {
    for (int c = 0; c < 3; ++c) {
      auto v = lattice(cells);
      for (uint32_t y = 0; y < height; ++y) {
        const float fy = float(y) * cells / height;
        const int iy = int(fy);
        const float ty = fy - iy;
        for (uint32_t x = 0; x < width; ++x) {
          const float fx = float(x) * cells / width;
          const int ix = int(fx);
          const float tx = fx - ix;
          auto at = [&](int a, int b) { return v[size_t(b) * (cells + 2) + a]; };
          const float top = at(ix, iy) * (1 - tx) + at(ix + 1, iy) * tx;
          const float bot = at(ix, iy + 1) * (1 - tx) + at(ix + 1, iy + 1) * tx;
          acc[(size_t{y} * width + x) * 3 + c] += amp * (top * (1 - ty) + bot * ty);
        }
      }
    }
    // An octave adds at most amp to a channel, so dividing by total brings the sum back to 0..1.
    // After two octaves total is 1 + 0.55 = 1.55.
    total += amp;
  }
  for (size_t i = 0; i < size_t{width} * height; ++i) {
    for (int c = 0; c < 3; ++c)
      image.pixels[i * 4 + c] = uint8_t(std::clamp(acc[i * 3 + c] / total * 255.f, 0.f, 255.f));
    image.pixels[i * 4 + 3] = 255;
  }
  // The terminal: dark background, dense lines of 9 x 18 glyphs in a few colours.
  constexpr int gw = 9, gh = 18;
  std::vector<uint8_t> font(96 * gw * gh);
  for (auto& f : font) {
    const unsigned r = rng() % 10;
    f = r < 3 ? 255 : r < 4 ? 120 : 0;
  }
  const uint32_t tx0 = width / 40, ty0 = height / 20, tw = width / 2, th = height * 9 / 10;
  const uint8_t colours[4][3] = {
      {0xd0, 0xd0, 0xd0}, {0x8a, 0xe2, 0x34}, {0x72, 0x9f, 0xcf}, {0xfc, 0xe9, 0x4f}};
  for (uint32_t y = ty0; y < ty0 + th; ++y)
    for (uint32_t x = tx0; x < tx0 + tw; ++x) {
      uint8_t* p = image.pixels.data() + (size_t{y} * width + x) * 4;
      p[0] = 0x1e, p[1] = 0x1e, p[2] = 0x1e;
    }
  for (uint32_t ly = ty0 + 4; ly + gh < ty0 + th; ly += gh) {
    // Needs tw / gw to be at least 1. At width 1920, tw is 960 and length is 0 to 105, so the last
    // glyph starts at most 940 pixels in and stays inside the panel.
    const unsigned length = rng() % (tw / gw);
    const uint8_t* col = colours[rng() % 4];
    for (unsigned k = 0; k < length; ++k) {
      if (rng() % 6 == 0) continue;
      const uint8_t* g = font.data() + (rng() % 96) * gw * gh;
      const uint32_t gx0 = tx0 + 4 + k * gw;
      for (int gy = 3; gy < gh - 3; ++gy)
        for (int gx = 1; gx < gw - 1; ++gx) {
          const uint8_t ink = g[gy * gw + gx];
          if (!ink) continue;
          uint8_t* p = image.pixels.data() + (size_t{ly + gy} * width + gx0 + gx) * 4;
          // Ink blends from background to text colour: 0xd0 at ink 120 gives 30 + 178 * 120 / 255
          // = 113.
          for (int c = 0; c < 3; ++c) p[c] = uint8_t(0x1e + (col[c] - 0x1e) * ink / 255);
        }
    }
  }
  return image;
}
}  // namespace bm::bench
