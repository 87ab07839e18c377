#pragma once
// Synthetic grabs for the scrolling tests and benchmarks: opaque noise pages, pages
// of text-like lines on a plain background, and frames cut out of them.
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "core/bitmap.hpp"

namespace bm::scrolling::testing {

// Every row unlike every other; channel values at most `top`, so that small shifts in
// a test never saturate.
inline RgbaBitmap noise(uint32_t width, uint32_t height, uint32_t seed, int top = 255) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> value(0, top);
  RgbaBitmap image{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    image.pixels[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(value(rng));
  }
  return image;
}

// Lines 18 rows apart of dark 6 x 10 letters on white, some lines left empty as
// between paragraphs: mostly background, as a page of prose is.
inline RgbaBitmap document(uint32_t width, uint32_t height, uint32_t seed) {
  std::mt19937 rng(seed);
  RgbaBitmap image{width, height, std::vector<uint8_t>(size_t{width} * height * 4, 255)};
  for (uint32_t line = 0; line * 18 + 14 <= height; ++line) {
    if (rng() % 5 == 0) continue;
    const uint32_t indent = 8 + rng() % 40, length = width / 3 + rng() % (width / 2);
    for (uint32_t letter = 0; indent + letter * 7 + 6 <= std::min(width, indent + length);
         ++letter) {
      const uint32_t shape = rng();
      if (shape % 7 == 0) continue;  // a space
      for (uint32_t dot = 0; dot < 15; ++dot) {
        if (!(shape >> (dot + 3) & 1)) continue;
        for (uint32_t y = 0; y < 2; ++y) {
          for (uint32_t x = 0; x < 2; ++x) {
            const size_t at = (size_t{line * 18 + 4 + (dot / 3) * 2 + y} * width + indent +
                               letter * 7 + (dot % 3) * 2 + x) *
                              4;
            image.pixels[at] = image.pixels[at + 1] = image.pixels[at + 2] = 30;
          }
        }
      }
    }
  }
  return image;
}

// What a real window adds around a page's content inside the region.
struct Furniture {
  uint32_t header = 0;      // still rows at the top: a toolbar, a sticky header
  uint32_t footer = 0;      // rows at the bottom: a status line, drawn from `footer_seed`
  uint32_t side_bar = 0;    // still columns at the left, text-like
  uint32_t scroll_bar = 0;  // columns at the right: a track, arrows and a thumb that moves
  uint32_t shadow = 0;      // content rows under the header darkened, as under a bar's shadow
};

// The region of a window that shows `page` from row `top` and column `x` in its content
// area, with `furniture` around it. `footer_seed` changes the footer (a status line that
// says something else).
inline RgbaBitmap window_frame(const RgbaBitmap& page, uint32_t x, uint32_t top, uint32_t width,
                               uint32_t height, const Furniture& f, uint32_t footer_seed = 0) {
  RgbaBitmap frame{width, height, std::vector<uint8_t>(size_t{width} * height * 4, 255)};
  auto at = [&](uint32_t px, uint32_t py) {
    return frame.pixels.data() + (size_t{py} * width + px) * 4;
  };
  const uint32_t view = height - f.header - f.footer;
  const uint32_t content_width = width - f.side_bar - f.scroll_bar;
  for (uint32_t y = 0; y < view; ++y) {
    const uint8_t* from = page.pixels.data() + (size_t{top + y} * page.width + x) * 4;
    std::copy(from, from + size_t{content_width} * 4, at(f.side_bar, f.header + y));
  }
  const RgbaBitmap header = noise(width, std::max(1u, f.header), 101);
  std::copy(header.pixels.begin(), header.pixels.begin() + size_t{f.header} * width * 4, at(0, 0));
  const RgbaBitmap footer = noise(width, std::max(1u, f.footer), 201 + footer_seed);
  std::copy(footer.pixels.begin(), footer.pixels.begin() + size_t{f.footer} * width * 4,
            at(0, height - f.footer));
  if (f.side_bar) {
    const RgbaBitmap bar = document(f.side_bar, view, 301);
    for (uint32_t y = 0; y < view; ++y) {
      const uint8_t* from = bar.pixels.data() + size_t{y} * f.side_bar * 4;
      std::copy(from, from + size_t{f.side_bar} * 4, at(0, f.header + y));
    }
  }
  for (uint32_t i = 0; i < f.shadow && i < view; ++i) {
    for (uint32_t px = f.side_bar; px < f.side_bar + content_width; ++px) {
      uint8_t* p = at(px, f.header + i);
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<uint8_t>(p[c] * (70 + 30 * i / f.shadow) / 100);
    }
  }
  if (f.scroll_bar) {
    // The thumb stands for the view's share of the page, at the view's place in it.
    const uint32_t arrows = std::min(15u, view / 4), track = view - 2 * arrows;
    const uint32_t length =
        std::max(20u, static_cast<uint32_t>(uint64_t{track} * view / page.height));
    const uint32_t thumb = arrows + static_cast<uint32_t>(uint64_t{track - length} * top /
                                                          std::max(1u, page.height - view));
    for (uint32_t y = 0; y < view; ++y) {
      const bool arrow = y < arrows || y >= view - arrows;
      const uint8_t shade = arrow ? 90 : y >= thumb && y < thumb + length ? 150 : 235;
      for (uint32_t px = width - f.scroll_bar; px < width; ++px) {
        uint8_t* p = at(px, f.header + y);
        p[0] = p[1] = p[2] = px == width - f.scroll_bar ? 200 : shade;
      }
    }
  }
  return frame;
}

inline RgbaBitmap rows_of(const RgbaBitmap& image, uint32_t top, uint32_t height) {
  const size_t stride = size_t{image.width} * 4;
  RgbaBitmap part{image.width, height, {}};
  part.pixels.assign(image.pixels.begin() + static_cast<ptrdiff_t>(stride * top),
                     image.pixels.begin() + static_cast<ptrdiff_t>(stride * (top + height)));
  return part;
}

}  // namespace bm::scrolling::testing
