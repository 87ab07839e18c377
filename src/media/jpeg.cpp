#include "media/jpeg.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <jpeglib.h>

#include <fmt/format.h>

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

}  // namespace

bool is_jpeg(std::span<const uint8_t> bytes) {
  return bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff;
}

Result<std::vector<uint8_t>> encode_jpeg_rows(uint32_t width, uint32_t height, int quality,
                                              const JpegRowSource& row) {
  if (quality < 1 || quality > 100) return fail("JPEG encoder: quality must be 1 to 100");
  if (width == 0 || height == 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
    return fail(fmt::format("JPEG encoder: image size {}x{} is outside 1 to {}", width, height,
                            JPEG_MAX_DIMENSION));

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
