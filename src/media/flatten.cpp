#include "media/flatten.hpp"

#include <cstddef>

namespace bm::media {

void flatten_pixels_onto_white(const uint8_t* in, uint8_t* o, size_t count) {
  for (size_t i = 0; i < count; ++i, in += 4, o += 3) {
    const uint32_t a = in[3];
    // Most of a screenshot is opaque, where the rule gives the colour itself:
    // (255 * c + 127) / 255 = c, with no division.
    if (a == 255) {
      o[0] = in[0], o[1] = in[1], o[2] = in[2];
      continue;
    }
    const uint32_t white = (255 - a) * 255 + 127;
    for (int c = 0; c < 3; ++c) o[c] = static_cast<uint8_t>((white + a * in[c]) / 255);
  }
}

RgbBitmap flatten_onto_white(const RgbaBitmap& image) {
  RgbBitmap out;
  out.width = image.width;
  out.height = image.height;
  const size_t count = static_cast<size_t>(image.pixel_count());
  out.pixels.resize(count * 3);
  flatten_pixels_onto_white(image.pixels.data(), out.pixels.data(), count);
  return out;
}

}  // namespace bm::media
