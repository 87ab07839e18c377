#include "media/jpeg.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <jpeglib.h>

#include <fmt/format.h>

#include "core/slices.hpp"

namespace bm::media {
namespace {

// libjpeg reports errors through error_exit; we jump back with its text.
struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  longjmp(err->jump, 1);
}

void on_message(j_common_ptr) {}  // warnings stay quiet

constexpr uint32_t kRestartParts = 4;

// MCU rows (8 rows of pixels: no subsampling) per restart interval: about a
// quarter of the image, the interval's MCUs within the 16 bits of its
// marker; 0 when the image is one interval, which then has no restarts.
uint32_t restart_mcu_rows(uint32_t width, uint32_t height) {
  const uint32_t per_row = (width + 7) / 8, rows = (height + 7) / 8;
  const uint32_t k = std::min((rows + kRestartParts - 1) / kRestartParts, 65535 / per_row);
  return k >= rows ? 0 : k;
}

Status check_encode(uint32_t width, uint32_t height, int quality) {
  if (quality < 1 || quality > 100) return fail("JPEG encoder: quality must be 1 to 100");
  if (width == 0 || height == 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
    return fail(fmt::format("JPEG encoder: image size {}x{} is outside 1 to {}", width, height,
                            JPEG_MAX_DIMENSION));
  return {};
}

// One libjpeg encode of `height` rows with restarts every `restart_rows` MCU
// rows (0: none).
Result<std::vector<uint8_t>> encode_interval(uint32_t width, uint32_t height, int quality,
                                             uint32_t restart_rows, const JpegRowSource& row) {
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Filled between setjmp and longjmp, so kept outside the jump's reach.
  std::string source_error;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error;
  err.pub.output_message = on_message;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return fail(fmt::format("JPEG encoder: {}", err.message));
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);  // JFIF, YCbCr, Annex K tables, standard Huffman tables
  jpeg_set_quality(&cinfo, quality, TRUE);
  for (int c = 0; c < cinfo.num_components; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  cinfo.restart_interval = restart_rows * ((width + 7) / 8);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    auto next = row(cinfo.next_scanline);
    if (!next) {
      source_error = next.error();
      break;
    }
    JSAMPROW line = const_cast<JSAMPROW>(*next);
    jpeg_write_scanlines(&cinfo, &line, 1);
  }
  if (source_error.empty()) jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<uint8_t> out;
  if (source_error.empty()) out.assign(buffer, buffer + size);
  std::free(buffer);
  if (!source_error.empty()) return fail(source_error);
  return out;
}

constexpr uint8_t kSof0 = 0xc0, kSos = 0xda, kDri = 0xdd, kRst0 = 0xd0;

// Where a libjpeg encode's SOF0 and SOS markers are, and its entropy-coded
// data after the SOS segment.
struct ScanLayout {
  size_t sof = 0, sos = 0, data = 0;
};
ScanLayout scan_layout(const std::vector<uint8_t>& jpeg) {
  ScanLayout layout;
  size_t at = 2;  // after SOI; libjpeg writes no fill bytes between segments
  while (true) {
    const uint8_t marker = jpeg[at + 1];
    const size_t length = size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    if (marker == kSof0) layout.sof = at;
    if (marker == kSos) {
      layout.sos = at;
      layout.data = at + 2 + length;
      return layout;
    }
    at += 2 + length;
  }
}

}  // namespace

bool is_jpeg(std::span<const uint8_t> bytes) {
  return bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff;
}

Result<std::vector<uint8_t>> encode_jpeg_rows(uint32_t width, uint32_t height, int quality,
                                              const JpegRowSource& row) {
  if (auto checked = check_encode(width, height, quality); !checked) return fail(checked.error());
  return encode_interval(width, height, quality, restart_mcu_rows(width, height), row);
}

Result<std::vector<uint8_t>> encode_jpeg_parallel(uint32_t width, uint32_t height, int quality,
                                                  unsigned threads, const JpegRowFill& fill) {
  if (auto checked = check_encode(width, height, quality); !checked) return fail(checked.error());
  const uint32_t restart_rows = restart_mcu_rows(width, height);
  const uint32_t part_rows = restart_rows * 8;
  const size_t parts = part_rows ? (height + part_rows - 1) / part_rows : 1;
  if (parts == 1 || threads <= 1) {
    std::vector<uint8_t> line(size_t{width} * 3);
    return encode_jpeg_rows(width, height, quality, [&](uint32_t y) -> Result<const uint8_t*> {
      fill(y, line.data());
      return line.data();
    });
  }
  // Each interval is a whole image of its rows, with the same tables; its
  // entropy-coded data starts with fresh DC predictions and ends padded to a
  // byte, as at a restart marker.
  std::vector<Result<std::vector<uint8_t>>> encoded(parts, fail(""));
  run_in_slices(parts, threads, [&](size_t begin, size_t end, unsigned) {
    std::vector<uint8_t> line(size_t{width} * 3);
    for (size_t p = begin; p < end; ++p) {
      const uint32_t top = uint32_t(p) * part_rows;
      encoded[p] = encode_interval(width, std::min(part_rows, height - top), quality, 0,
                                   [&](uint32_t y) -> Result<const uint8_t*> {
                                     fill(top + y, line.data());
                                     return line.data();
                                   });
    }
  });
  for (const auto& part : encoded)
    if (!part) return fail(part.error());

  // The first interval's header with the whole height and the restart
  // interval before its SOS, as libjpeg writes them; then each interval's
  // data, RSTn between them, and EOI.
  const auto& first = *encoded[0];
  const ScanLayout head = scan_layout(first);
  const uint32_t interval = restart_rows * ((width + 7) / 8);
  size_t total = first.size() + 6;
  for (const auto& part : encoded) total += part->size();
  std::vector<uint8_t> out;
  out.reserve(total);
  out.assign(first.begin(), first.begin() + head.sos);
  out[head.sof + 5] = uint8_t(height >> 8);  // SOF0: length, precision, then the height
  out[head.sof + 6] = uint8_t(height);
  out.insert(out.end(), {0xff, kDri, 0, 4, uint8_t(interval >> 8), uint8_t(interval)});
  out.insert(out.end(), first.begin() + head.sos, first.begin() + head.data);
  for (size_t p = 0; p < parts; ++p) {
    const auto& part = *encoded[p];
    if (p > 0) out.insert(out.end(), {0xff, uint8_t(kRst0 + (p - 1) % 8)});
    out.insert(out.end(), part.begin() + scan_layout(part).data, part.end() - 2);  // no EOI
  }
  out.insert(out.end(), {0xff, 0xd9});
  return out;
}

Result<std::vector<uint8_t>> encode_jpeg(const RgbBitmap& image, int quality) {
  if (image.pixels.size() != size_t{image.width} * image.height * 3)
    return fail("JPEG encoder: pixel buffer does not match the image size");
  const size_t stride = size_t{image.width} * 3;
  return encode_jpeg_rows(image.width, image.height, quality, [&](uint32_t y) {
    return Result<const uint8_t*>(image.pixels.data() + y * stride);
  });
}

namespace {

// Reads the header and checks the limits against it; with `out`, then decodes
// into a buffer sized from those checked dimensions.
Result<ImageSize> read_jpeg(std::span<const uint8_t> bytes, const DecodeLimits& limits,
                            RgbaBitmap* out) {
  jpeg_decompress_struct cinfo{};
  ErrorManager err{};
  // Filled between setjmp and longjmp, so kept outside the jump's reach.
  std::string limit_error;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error;
  err.pub.output_message = on_message;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return fail(fmt::format("JPEG decoder: {}", err.message));
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  const ImageSize size{cinfo.image_width, cinfo.image_height};
  const uint64_t pixels = uint64_t{size.width} * size.height;
  const uint64_t native = pixels * cinfo.num_components;
  if (size.width > limits.max_width)
    limit_error = fmt::format("JPEG decoder: image width {} exceeds the limit of {}", size.width,
                              limits.max_width);
  else if (size.height > limits.max_height)
    limit_error = fmt::format("JPEG decoder: image height {} exceeds the limit of {}", size.height,
                              limits.max_height);
  else if (native > limits.max_alloc_bytes)
    limit_error =
        fmt::format("JPEG decoder: the image needs {} bytes, more than the {}-byte memory limit",
                    native, limits.max_alloc_bytes);
  else if (pixels > limits.max_pixels)
    limit_error = fmt::format("JPEG decoder: the image has {} pixels, more than the limit of {}",
                              pixels, limits.max_pixels);
  else if (out) {
    try {
      out->pixels.resize(size_t(pixels) * 4);
    } catch (const std::bad_alloc&) {
      limit_error = "JPEG decoder: out of memory";
    }
  }
  if (!limit_error.empty() || !out) {
    jpeg_destroy_decompress(&cinfo);
    if (!limit_error.empty()) return fail(limit_error);
    return size;
  }
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_width != size.width || cinfo.output_height != size.height) {
    jpeg_destroy_decompress(&cinfo);
    return fail("JPEG decoder: the output size differs from the header");
  }
  out->width = size.width;
  out->height = size.height;
  const size_t stride = size_t{size.width} * 4;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out->pixels.data() + cinfo.output_scanline * stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return size;
}

}  // namespace

Result<ImageSize> read_jpeg_size(std::span<const uint8_t> bytes, const DecodeLimits& limits) {
  return read_jpeg(bytes, limits, nullptr);
}

Result<RgbaBitmap> decode_jpeg(std::span<const uint8_t> bytes, const DecodeLimits& limits) {
  // On the heap, out of reach of the decoder's long jump.
  auto out = std::make_unique<RgbaBitmap>();
  if (auto read = read_jpeg(bytes, limits, out.get()); !read) return fail(read.error());
  return std::move(*out);
}

}  // namespace bm::media
