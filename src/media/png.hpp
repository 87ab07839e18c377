#pragma once
// PNG: our own striped encoder (8-bit RGBA, libdeflate) and the libspng
// decoder with limits, which 8-bit RGBA files without interlacing (ours and
// most screenshots) pass by: libdeflate inflates them, and their rows are
// unfiltered here, in about a third of libspng's time.
//
// The encoder filters and deflates horizontal stripes on several threads,
// each in batches of about a megabyte, deflated in pieces. Every piece but
// the image's last is ended on a byte boundary (see deflate_join.hpp), so
// they join into one ordinary zlib stream: the file is a plain PNG that any
// decoder reads.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "core/bitmap.hpp"
#include "core/result.hpp"

namespace bm::media {

enum class PngFilter : uint8_t {
  None,
  Sub,
  Up,
  Average,
  Paeth,
  Adaptive,  // per row, the filter with the smallest sum of absolute values
};

struct PngEncodeOptions {
  // libdeflate's level (0 to 12). Chosen by measurement on busy screens
  // (photo-like noise and text): level 1 gives files the size of zlib's
  // level 4 with a shortened search, for a third of its processor time.
  int level = 1;
  PngFilter filter = PngFilter::Sub;
  unsigned threads = 0;  // 0: one per core, at least 64 rows a stripe
};

// Takes the PNG file's bytes in order; a failure ends the encode with it.
using PngWriter = std::function<Status(std::span<const uint8_t>)>;

// The file goes to `write` chunk by chunk as it is finished, never held whole.
Status write_png(const RgbaBitmap& image, const PngWriter& write,
                 const PngEncodeOptions& options = {});
Result<std::vector<uint8_t>> encode_png(const RgbaBitmap& image,
                                        const PngEncodeOptions& options = {});

// Every limit is checked against the image header before any pixel memory is
// taken; the result is then allocated once at width * height * 4 bytes.
struct DecodeLimits {
  uint32_t max_width = 0;
  uint32_t max_height = 0;
  // The decoded pixels at the image's own depth (a 16-bit RGBA image needs 8
  // bytes a pixel) plus the decoder's chunk memory.
  uint64_t max_alloc_bytes = 0;
  // Pixels of the 8-bit RGBA result: a file of one bit a pixel describes
  // 32 times its own-depth size.
  uint64_t max_pixels = UINT64_MAX;
};

struct ImageSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// Any colour type and bit depth, converted to 8-bit RGBA (tRNS applied).
Result<RgbaBitmap> decode_png(std::span<const uint8_t> bytes, const DecodeLimits& limits);
// The same into `out` (a buffer the caller keeps or frames), which holds
// exactly width * height * 4 bytes of the size read_png_size gives, or
// png_decode_bytes of it. The pixels are its first width * height * 4 bytes;
// what follows them is left with no meaning.
Status decode_png_into(std::span<const uint8_t> bytes, const DecodeLimits& limits,
                       std::span<uint8_t> out);
// A buffer of this size lets decode_png_into work in it alone: the pixels and
// a byte a row, as much as the filtered rows take. With just the pixels the
// decode of an 8-bit RGBA file takes that much fresh memory of its own.
size_t png_decode_bytes(ImageSize size);
// The header's size once it passes the limits; nothing is decoded.
Result<ImageSize> read_png_size(std::span<const uint8_t> bytes, const DecodeLimits& limits);

// The same decode a row at a time, top to bottom, after the same checks: the
// image is never held whole (an interlaced file, whose passes each span the
// image, is the exception). The bytes must outlive the reader.
class PngRowReader {
 public:
  static Result<PngRowReader> open(std::span<const uint8_t> bytes, const DecodeLimits& limits);
  PngRowReader(PngRowReader&&) noexcept;
  PngRowReader& operator=(PngRowReader&&) noexcept;
  ~PngRowReader();

  ImageSize size() const { return size_; }
  // The next row into `row` (width * 4 bytes). With the last one the rest of
  // the file is read and its checksums checked.
  Status next(std::span<uint8_t> row);

 private:
  struct Decoder;
  PngRowReader(std::unique_ptr<Decoder> decoder, ImageSize size);
  std::unique_ptr<Decoder> decoder_;
  ImageSize size_;
  uint32_t row_ = 0;
};

// True when the bytes start with the PNG signature.
bool is_png(std::span<const uint8_t> bytes);

}  // namespace bm::media
