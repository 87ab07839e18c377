#pragma once
// RgbaBitmap: the in-memory image passed between the library, screen capture,
// the clipboard and the encoders: 8-bit RGBA, rows top to bottom without gaps,
// alpha not premultiplied. PixelView: borrowed 32-bit pixels in either that
// order or the X server's (B, G, R and an unused byte), rows a stride apart.
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace bm {

struct RgbaBitmap {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4

  uint64_t pixel_count() const { return uint64_t{width} * height; }
  bool operator==(const RgbaBitmap&) const = default;
};

enum class PixelOrder : uint8_t { Rgba, Bgrx };

// Pixels owned elsewhere; `Byte` is const for a read-only view.
template <class Byte>
struct BasicPixelView {
  Byte* data = nullptr;
  size_t stride = 0;  // bytes from one row to the next, at least width * 4
  uint32_t width = 0;
  uint32_t height = 0;
  PixelOrder order = PixelOrder::Rgba;

  Byte* row(uint32_t y) const { return data + size_t{y} * stride; }
  operator BasicPixelView<const uint8_t>() const requires(!std::is_const_v<Byte>) {
    return {data, stride, width, height, order};
  }
};
using PixelView = BasicPixelView<const uint8_t>;
using MutablePixelView = BasicPixelView<uint8_t>;

inline PixelView view_of(const RgbaBitmap& b) {
  return {b.pixels.data(), size_t{b.width} * 4, b.width, b.height, PixelOrder::Rgba};
}
inline MutablePixelView view_of(RgbaBitmap& b) {
  return {b.pixels.data(), size_t{b.width} * 4, b.width, b.height, PixelOrder::Rgba};
}

// Pixel answers to the pages begin with little-endian u32 fields.
inline void put_u32_le(uint8_t* out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) *out++ = static_cast<uint8_t>(value >> shift);
}

}  // namespace bm
