#include "recording_cursor/cursor_overlay.hpp"

#include <algorithm>

namespace bm {

namespace {

int32_t wrap(int64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

}  // namespace

void draw_cursor_overlay(const MutablePixelView& frame, int32_t origin_x, int32_t origin_y,
                         const screen::CursorImage& cursor) {
  if (cursor.pixels.size() != uint64_t{cursor.width} * cursor.height * 4) return;
  // Hotspot origin and the cursor's rectangle in frame pixels (32-bit wrapping).
  const int32_t ox = wrap(int64_t{origin_x} + cursor.hotspot_x);
  const int32_t oy = wrap(int64_t{origin_y} + cursor.hotspot_y);
  const int64_t left = int64_t{cursor.position.x} - ox;
  const int64_t top = int64_t{cursor.position.y} - oy;
  const int64_t cl = std::max<int64_t>(left, 0);
  const int64_t ct = std::max<int64_t>(top, 0);
  const int64_t cr = std::min<int64_t>(left + cursor.width, frame.width);
  const int64_t cb = std::min<int64_t>(top + cursor.height, frame.height);
  if (cr - cl <= 0 || cb - ct <= 0) return;
  // Where the cursor's red, green and blue go in a frame pixel.
  const int red = frame.order == PixelOrder::Rgba ? 0 : 2;
  const int channel[3] = {red, 1, 2 - red};
  for (int64_t y = ct; y < cb; ++y) {
    uint8_t* dst = frame.row(uint32_t(y)) + cl * 4;
    const uint8_t* src = cursor.pixels.data() + ((y - top) * cursor.width + (cl - left)) * 4;
    for (int64_t x = cl; x < cr; ++x, dst += 4, src += 4) {
      const unsigned keep = 255u - src[3];
      for (int c = 0; c < 3; ++c) {
        // Premultiplied "over": src + dst * (1 - a), rounded.
        uint8_t& d = dst[channel[c]];
        const unsigned v = src[c] + (d * keep + 127) / 255;
        d = static_cast<uint8_t>(std::min(v, 255u));
      }
      dst[3] = 255;
    }
  }
}

}  // namespace bm
