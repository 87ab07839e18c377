#include <spng.h>

#include <cstring>
#include <memory>
#include <new>

#include <fmt/format.h>

#include "media/png.hpp"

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

Status decode_png_into(std::span<const uint8_t> bytes, const DecodeLimits& limits,
                       std::span<uint8_t> out) {
  spng_ihdr ihdr{};
  auto ctx = open_checked(bytes, limits, ihdr);
  if (!ctx) return fail(ctx.error());
  if (out.size() != uint64_t{ihdr.width} * ihdr.height * 4)
    return fail("PNG decoder: the image does not fit the buffer");
  if (int rc =
          spng_decode_image(ctx->get(), out.data(), out.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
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
    out.pixels.resize(size_t{size->width} * size->height * 4);
  } catch (const std::bad_alloc&) {
    return fail(spng_text(SPNG_EMEM));
  }
  if (auto decoded = decode_png_into(bytes, limits, out.pixels); !decoded)
    return fail(decoded.error());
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
