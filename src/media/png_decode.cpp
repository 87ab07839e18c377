#include <libdeflate.h>
#include <spng.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <fmt/format.h>

#include "media/png.hpp"
#include "media/png_fast.hpp"

namespace bm::media {
namespace {

struct CtxFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxFree>;

std::string spng_text(int code) {
  return fmt::format("PNG decoder: {}", spng_strerror(code));
}

uint32_t channels(uint8_t color_type) {
  switch (color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
    case SPNG_COLOR_TYPE_INDEXED:
      return 1;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR:
      return 3;
    default:
      return 4;
  }
}

// A decoder context at the image header, every limit checked against it: the
// image's own depth and its size as 8-bit RGBA, so that a small file of few
// bits a pixel cannot describe a result too large to hold.
Result<Ctx> open_checked(std::span<const uint8_t> bytes, const DecodeLimits& limits,
                         spng_ihdr& ihdr) {
  Ctx ctx(spng_ctx_new(0));
  if (!ctx) return fail(spng_text(SPNG_EMEM));
  spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  if (int rc = spng_set_image_limits(ctx.get(), limits.max_width, limits.max_height))
    return fail(spng_text(rc));
  // Chunk memory counts against the same budget as the pixels.
  const size_t chunk_budget =
      static_cast<size_t>(std::min<uint64_t>(limits.max_alloc_bytes, 0x7fffffffu));
  if (int rc = spng_set_chunk_limits(ctx.get(), chunk_budget, chunk_budget))
    return fail(spng_text(rc));
  if (int rc = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()))
    return fail(spng_text(rc));
  if (int rc = spng_get_ihdr(ctx.get(), &ihdr)) return fail(spng_text(rc));

  const uint64_t bits_per_pixel = uint64_t{channels(ihdr.color_type)} * ihdr.bit_depth;
  const uint64_t native = (uint64_t{ihdr.width} * bits_per_pixel + 7) / 8 * ihdr.height;
  if (native > limits.max_alloc_bytes)
    return fail(
        fmt::format("PNG decoder: the image needs {} bytes, more than the {}-byte memory limit",
                    native, limits.max_alloc_bytes));
  const uint64_t pixels = uint64_t{ihdr.width} * ihdr.height;
  if (pixels > limits.max_pixels)
    return fail(fmt::format("PNG decoder: the image has {} pixels, more than the limit of {}",
                            pixels, limits.max_pixels));
  return ctx;
}

constexpr size_t kRgba = 4;  // bytes a pixel of the fast path's images and of every result

uint32_t read_be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

bool chunk_is(const uint8_t* type, const char* name) {
  return std::memcmp(type, name, 4) == 0;
}

// The zlib stream of the IDAT chunks, when the file's chunks are all sound and
// laid out as the fast path takes them: every CRC right, the IDAT chunks in one
// run, then IEND. Ancillary chunks before the image data are skipped (libspng
// has read them by then); any other chunk leaves the file to libspng, which
// has its own rules for them. Joined only when there are several.
struct ImageData {
  std::span<const uint8_t> stream;
  std::vector<uint8_t> joined;
};

bool find_image_data(std::span<const uint8_t> bytes, ImageData& data) {
  constexpr size_t kFirstChunk = 8;  // after the signature
  size_t first_idat = 0, idat_chunks = 0, idat_bytes = 0;
  for (size_t at = kFirstChunk;;) {
    if (bytes.size() - at < 12) return false;
    const uint8_t* chunk = bytes.data() + at;
    const uint32_t length = read_be32(chunk);
    if (length > 0x7fffffffu || length > bytes.size() - at - 12) return false;
    const uint8_t* type = chunk + 4;
    if (libdeflate_crc32(0, type, size_t{length} + 4) != read_be32(type + 4 + length)) return false;
    const bool critical = (type[0] & 0x20) == 0;
    if (chunk_is(type, "IDAT")) {
      if (idat_chunks == 0) first_idat = at;
      ++idat_chunks;
      idat_bytes += length;
    } else if (chunk_is(type, "IEND")) {
      if (idat_chunks == 0 || length != 0) return false;
      break;
    } else if (idat_chunks != 0 || (critical && !(at == kFirstChunk && chunk_is(type, "IHDR")))) {
      return false;  // so the IDAT chunks are one run, too
    }
    at += size_t{length} + 12;
  }
  const uint8_t* run = bytes.data() + first_idat;
  if (idat_chunks == 1) {
    data.stream = {run + 8, idat_bytes};
    return true;
  }
  try {
    data.joined.reserve(idat_bytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (size_t i = 0; i < idat_chunks; ++i) {
    const uint32_t length = read_be32(run);
    data.joined.insert(data.joined.end(), run + 8, run + 8 + length);
    run += size_t{length} + 12;
  }
  data.stream = data.joined;
  return true;
}

// The five filters undone in place on one row of n bytes, `prev` being the
// row above as already undone. Sub and Up, all our encoder writes, are loops
// the compiler vectorises; Average and Paeth run a byte at a time.
void undo_sub(uint8_t* row, size_t n) {
  for (size_t i = kRgba; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - kRgba]);
}

void undo_up(uint8_t* __restrict row, const uint8_t* __restrict prev, size_t n) {
  for (size_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
}

void undo_average(uint8_t* __restrict row, const uint8_t* __restrict prev, size_t n) {
  for (size_t i = 0; i < kRgba; ++i) row[i] = static_cast<uint8_t>(row[i] + (prev[i] >> 1));
  for (size_t i = kRgba; i < n; ++i)
    row[i] = static_cast<uint8_t>(row[i] + ((row[i - kRgba] + prev[i]) >> 1));
}

uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

void undo_paeth(uint8_t* __restrict row, const uint8_t* __restrict prev, size_t n) {
  for (size_t i = 0; i < kRgba; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
  for (size_t i = kRgba; i < n; ++i)
    row[i] = static_cast<uint8_t>(row[i] + paeth(row[i - kRgba], prev[i], prev[i - kRgba]));
}

// False for a filter type past 4.
bool undo_filter(uint8_t filter, uint8_t* row, const uint8_t* prev, size_t n) {
  if (!prev) {
    // Above the first row everything counts as zero: Up leaves the row as it
    // is, and Paeth predicts from the left alone, as Sub does.
    switch (filter) {
      case 0:
      case 2:
        return true;
      case 1:
      case 4:
        undo_sub(row, n);
        return true;
      case 3:
        for (size_t i = kRgba; i < n; ++i)
          row[i] = static_cast<uint8_t>(row[i] + (row[i - kRgba] >> 1));
        return true;
      default:
        return false;
    }
  }
  switch (filter) {
    case 0:
      return true;
    case 1:
      undo_sub(row, n);
      return true;
    case 2:
      undo_up(row, prev, n);
      return true;
    case 3:
      undo_average(row, prev, n);
      return true;
    case 4:
      undo_paeth(row, prev, n);
      return true;
    default:
      return false;
  }
}

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// 8-bit RGBA without interlacing, what our encoder writes and most screenshots
// are: libdeflate inflates the whole stream at once and the rows are
// unfiltered where they lie, in about a third of libspng's time. False whenever
// anything is not exactly as expected (libspng then decodes the file and
// gives its reasons), so a file it takes is one libspng takes too, with the
// same pixels. `ctx` is at the header; it is spent either way.
//
// The filtered rows are h bytes longer than the pixels. In a buffer that has
// them spare, row y is unfiltered where it was inflated, then moved to its
// place y + 1 bytes earlier, which lies wholly before the bytes of the rows
// below: nothing is overwritten before it is read.
bool decode_rgba8_fast(spng_ctx* ctx, const spng_ihdr& ihdr, std::span<const uint8_t> bytes,
                       std::span<uint8_t> out) {
  if (ihdr.color_type != SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || ihdr.bit_depth != 8 ||
      ihdr.interlace_method != SPNG_INTERLACE_NONE)
    return false;
  // Reads and checks the chunks before the image data, as the decode would:
  // a palette (allowed, unused) or a fault there is left to libspng.
  spng_plte plte;
  if (spng_get_plte(ctx, &plte) != SPNG_ECHUNKAVAIL) return false;
  ImageData data;
  if (!find_image_data(bytes, data)) return false;

  const size_t stride = size_t{ihdr.width} * kRgba;
  const size_t filtered_size = (stride + 1) * ihdr.height;
  std::unique_ptr<uint8_t[]> scratch;  // only for a caller's buffer without the spare bytes
  uint8_t* filtered = out.data();
  if (out.size() < filtered_size) {
    scratch.reset(new (std::nothrow) uint8_t[filtered_size]);
    if (!scratch) return false;
    filtered = scratch.get();
  }
  const std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater(
      libdeflate_alloc_decompressor());
  if (!inflater) return false;
  size_t used = 0, inflated = 0;
  if (libdeflate_zlib_decompress_ex(inflater.get(), data.stream.data(), data.stream.size(),
                                    filtered, filtered_size, &used,
                                    &inflated) != LIBDEFLATE_SUCCESS ||
      used != data.stream.size() || inflated != filtered_size)
    return false;

  const uint8_t* prev = nullptr;
  for (size_t y = 0; y < ihdr.height; ++y) {
    uint8_t* line = filtered + y * (stride + 1);
    if (!undo_filter(line[0], line + 1, prev, stride)) return false;
    uint8_t* row = out.data() + y * stride;
    std::memmove(row, line + 1, stride);
    prev = row;
  }
  return true;
}

}  // namespace

bool is_png(std::span<const uint8_t> bytes) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  return bytes.size() >= 8 && std::memcmp(bytes.data(), kSignature, 8) == 0;
}

Result<ImageSize> read_png_size(std::span<const uint8_t> bytes, const DecodeLimits& limits) {
  spng_ihdr ihdr{};
  auto ctx = open_checked(bytes, limits, ihdr);
  if (!ctx) return fail(ctx.error());
  return ImageSize{ihdr.width, ihdr.height};
}

size_t png_decode_bytes(ImageSize size) {
  return (size_t{size.width} * kRgba + 1) * size.height;
}

namespace {

bool fits(const spng_ihdr& ihdr, std::span<uint8_t> out) {
  const ImageSize size{ihdr.width, ihdr.height};
  return out.size() == size_t{size.width} * size.height * kRgba ||
         out.size() == png_decode_bytes(size);
}

}  // namespace

bool decode_png_fast(std::span<const uint8_t> bytes, const DecodeLimits& limits,
                     std::span<uint8_t> out) {
  spng_ihdr ihdr{};
  auto ctx = open_checked(bytes, limits, ihdr);
  return ctx && fits(ihdr, out) && decode_rgba8_fast(ctx->get(), ihdr, bytes, out);
}

Status decode_png_into(std::span<const uint8_t> bytes, const DecodeLimits& limits,
                       std::span<uint8_t> out) {
  spng_ihdr ihdr{};
  auto ctx = open_checked(bytes, limits, ihdr);
  if (!ctx) return fail(ctx.error());
  const size_t pixels = size_t{ihdr.width} * ihdr.height * kRgba;
  if (!fits(ihdr, out)) return fail("PNG decoder: the image does not fit the buffer");
  if (decode_rgba8_fast(ctx->get(), ihdr, bytes, out)) return {};
  // Anything else, and whatever the fast path would not take, is libspng's
  // from the header on, so its reasons for a refusal are the ones given.
  ctx = open_checked(bytes, limits, ihdr);
  if (!ctx) return fail(ctx.error());
  if (int rc = spng_decode_image(ctx->get(), out.data(), pixels, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
    return fail(spng_text(rc));
  // The decoder stops at the last row; reading on to IEND checks the CRCs and
  // the zlib checksum of the rest, so a damaged file is not taken for good.
  if (int rc = spng_decode_chunks(ctx->get())) return fail(spng_text(rc));
  return {};
}

Result<RgbaBitmap> decode_png(std::span<const uint8_t> bytes, const DecodeLimits& limits) {
  auto size = read_png_size(bytes, limits);
  if (!size) return fail(size.error());
  RgbaBitmap out;
  out.width = size->width;
  out.height = size->height;
  try {
    out.pixels.resize(png_decode_bytes(*size));
  } catch (const std::bad_alloc&) {
    return fail(spng_text(SPNG_EMEM));
  }
  if (auto decoded = decode_png_into(bytes, limits, out.pixels); !decoded)
    return fail(decoded.error());
  out.pixels.resize(out.pixel_count() * kRgba);  // the row bytes the decode worked in
  return out;
}

struct PngRowReader::Decoder {
  Ctx ctx;
  std::vector<uint8_t> whole;  // an interlaced image, decoded at once
};

PngRowReader::PngRowReader(std::unique_ptr<Decoder> decoder, ImageSize size)
    : decoder_(std::move(decoder)), size_(size) {}
PngRowReader::PngRowReader(PngRowReader&&) noexcept = default;
PngRowReader& PngRowReader::operator=(PngRowReader&&) noexcept = default;
PngRowReader::~PngRowReader() = default;

Result<PngRowReader> PngRowReader::open(std::span<const uint8_t> bytes,
                                        const DecodeLimits& limits) {
  spng_ihdr ihdr{};
  auto ctx = open_checked(bytes, limits, ihdr);
  if (!ctx) return fail(ctx.error());
  const ImageSize size{ihdr.width, ihdr.height};
  auto decoder = std::make_unique<Decoder>(Decoder{std::move(*ctx), {}});
  if (ihdr.interlace_method != SPNG_INTERLACE_NONE) {
    auto image = decode_png(bytes, limits);
    if (!image) return fail(image.error());
    decoder->whole = std::move(image->pixels);
  } else if (int rc = spng_decode_image(decoder->ctx.get(), nullptr, 0, SPNG_FMT_RGBA8,
                                        SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE)) {
    return fail(spng_text(rc));
  }
  return PngRowReader(std::move(decoder), size);
}

Status PngRowReader::next(std::span<uint8_t> row) {
  const size_t stride = size_t{size_.width} * 4;
  if (row.size() != stride) return fail("PNG decoder: the row does not fit the buffer");
  if (row_ >= size_.height) return fail("PNG decoder: no rows are left");
  const uint32_t y = row_++;
  if (!decoder_->whole.empty()) {
    std::memcpy(row.data(), decoder_->whole.data() + y * stride, stride);
    return {};
  }
  const int rc = spng_decode_row(decoder_->ctx.get(), row.data(), row.size());
  const bool last = row_ == size_.height;
  if (rc != 0 && !(rc == SPNG_EOI && last)) return fail(spng_text(rc));
  // As in decode_png_into: reading on to IEND checks the CRCs and the zlib
  // checksum of the rest.
  if (last)
    if (int end = spng_decode_chunks(decoder_->ctx.get())) return fail(spng_text(end));
  return {};
}

}  // namespace bm::media
