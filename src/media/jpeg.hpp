#pragma once
// JPEG through libjpeg-turbo: baseline output with all three components at
// full resolution (no chroma subsampling), quality scaling the Annex K tables
// by the IJG rule; and decoding with limits for import.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/bitmap.hpp"
#include "core/result.hpp"
#include "media/flatten.hpp"
#include "media/png.hpp"

namespace bm::media {

// quality 1..100.
Result<std::vector<uint8_t>> encode_jpeg(const RgbBitmap& image, int quality);

// Gives row `y` (width * 3 bytes of RGB), asked for top to bottom; the bytes
// need to stay only until the next call. A failure ends the encode with it.
using JpegRowSource = std::function<Result<const uint8_t*>(uint32_t y)>;
// The same encode from rows made as they are needed, so the image is never
// held whole.
Result<std::vector<uint8_t>> encode_jpeg_rows(uint32_t width, uint32_t height, int quality,
                                              const JpegRowSource& row);

// Writes row `y` (width * 3 bytes of RGB) into `out`. Called from several
// threads at once, for rows of different parts.
using JpegRowFill = std::function<void(uint32_t y, uint8_t* out)>;
// The same bytes as encode_jpeg_rows, its restart intervals (an image taller
// than 8 rows has up to four) encoded on up to `threads` threads at once and
// joined: at 4K the single encode took longer than the PNG written beside it.
Result<std::vector<uint8_t>> encode_jpeg_parallel(uint32_t width, uint32_t height, int quality,
                                                  unsigned threads, const JpegRowFill& fill);

// Decodes to 8-bit RGBA within the limits (the pixels at their own depth are
// width * height * components bytes).
Result<RgbaBitmap> decode_jpeg(std::span<const uint8_t> bytes, const DecodeLimits& limits);
// The header's size once it passes the limits; nothing is decoded.
Result<ImageSize> read_jpeg_size(std::span<const uint8_t> bytes, const DecodeLimits& limits);

// True when the bytes start with a JPEG start-of-image marker.
bool is_jpeg(std::span<const uint8_t> bytes);

}  // namespace bm::media
