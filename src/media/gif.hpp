#pragma once
// Our animated GIF89a writer: every frame a full-screen image with its own
// colour table. Frames of at most 256 RGBA values get the exact palette
// (sorted R, G, B, A); others are quantised by NeuQuant to 256 colours.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/bitmap.hpp"
#include "core/result.hpp"
#include "media/sink.hpp"

namespace bm::media {

inline constexpr int kGifSampleFactor = 10;

struct GifImage {
  uint16_t width = 0;
  uint16_t height = 0;
  std::vector<uint8_t> palette;  // R, G, B per entry, 1 to 256 entries
  std::vector<uint8_t> indices;  // one per pixel
  std::optional<uint8_t> transparent;
};

// Alpha pass (alpha != 0 -> 255; every alpha-0 pixel takes the colour of the
// first one), then the exact palette or NeuQuant. `out` keeps its storage.
// BGRX pixels (a screen grab) are all opaque.
void gif_convert_frame(const PixelView& frame, GifImage& out);
inline void gif_convert_frame(const RgbaBitmap& frame, GifImage& out) {
  gif_convert_frame(view_of(frame), out);
}

// Graphic control extension, image descriptor, local colour table and LZW data.
void gif_encode_image(const GifImage& image, uint16_t delay, std::vector<uint8_t>& out);

// "GIF89a", the screen descriptor, a 2-entry black global table and the
// NETSCAPE2.0 loop-forever extension: 38 bytes.
std::vector<uint8_t> gif_prefix(uint16_t width, uint16_t height);

class GifWriter {
 public:
  static Result<GifWriter> start(std::unique_ptr<ByteSink> sink, uint16_t width, uint16_t height);
  GifWriter(GifWriter&&) = default;
  GifWriter& operator=(GifWriter&&) = default;

  // Appends one image; a failed write is cut back to the images before it.
  Status write_image(const GifImage& image, uint16_t delay);
  // The trailer after the last complete image, fsync, close.
  Status finish();

 private:
  GifWriter() = default;
  std::unique_ptr<ByteSink> sink_;
  uint64_t complete_end_ = 0;
  std::vector<uint8_t> buffer_;  // one encoded image, reused
};

}  // namespace bm::media
