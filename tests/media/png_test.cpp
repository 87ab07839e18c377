#include <spng.h>

#include <gtest/gtest.h>

#include <zlib.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include "media/jpeg.hpp"
#include "media/png.hpp"
#include "media/png_bomb.hpp"
#include "media/png_fast.hpp"

namespace bm::media {
namespace {

constexpr DecodeLimits kLimits{32768, 32768, 320'000'000};

RgbaBitmap noise_image(uint32_t w, uint32_t h, uint32_t seed) {
  RgbaBitmap image{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
  std::mt19937 rng(seed);
  // Half noise, half flat runs, so every filter and the dictionary matter.
  for (size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] =
        (i / 4 / w) % 3 == 0 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(i / 4 % 7);
  return image;
}

// Encodes with libspng, for inputs our encoder does not write.
std::vector<uint8_t> spng_encode(uint32_t w, uint32_t h, uint8_t color_type, uint8_t depth,
                                 const std::vector<uint8_t>& raw, uint8_t interlace = 0) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{w, h, depth, color_type, 0, 0, interlace};
  spng_set_ihdr(ctx, &ihdr);
  EXPECT_EQ(0, spng_encode_image(ctx, raw.data(), raw.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE));
  size_t size = 0;
  int error = 0;
  auto* buf = static_cast<uint8_t*>(spng_get_png_buffer(ctx, &size, &error));
  std::vector<uint8_t> out(buf, buf + size);
  free(buf);
  spng_ctx_free(ctx);
  return out;
}

TEST(PngEncode, RoundTripsPixelExactForEveryFilterAndStripeLayout) {
  struct Case {
    uint32_t w, h;
    unsigned threads;
  };
  // One pixel, one column, fewer rows than stripes, many stripes with a row
  // shorter than the 32 KiB window, and wide rows longer than it.
  const Case cases[] = {{1, 1, 8},     {1, 300, 8},   {37, 5, 8},
                        {97, 1000, 8}, {9000, 70, 3}, {640, 480, 1}};
  for (const Case& c : cases) {
    const RgbaBitmap image = noise_image(c.w, c.h, c.w * 31 + c.h);
    for (PngFilter filter : {PngFilter::None, PngFilter::Sub, PngFilter::Up, PngFilter::Average,
                             PngFilter::Paeth, PngFilter::Adaptive}) {
      for (int level : {0, 4}) {
        SCOPED_TRACE(::testing::Message()
                     << c.w << "x" << c.h << " filter " << int(filter) << " level " << level);
        auto png = encode_png(image, {level, filter, c.threads});
        ASSERT_TRUE(png) << png.error();
        auto back = decode_png(*png, kLimits);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, image);
      }
    }
  }
}

TEST(PngEncode, StripesCostLittleAgainstOneStream) {
  const RgbaBitmap image = noise_image(800, 2000, 7);
  auto one = encode_png(image, {6, PngFilter::Sub, 1});
  auto eight = encode_png(image, {6, PngFilter::Sub, 8});
  ASSERT_TRUE(one && eight);
  EXPECT_LT(double(eight->size()), double(one->size()) * 1.01);
}

// Bands of one colour and bands of noise, each taller than one deflate batch
// at some widths and shorter at others, so the encoder switches its deflate
// parameters inside stripes, at stripe starts and not at all.
RgbaBitmap banded_image(uint32_t w, uint32_t h, uint32_t band_rows, uint32_t seed) {
  RgbaBitmap image{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &image.pixels[(size_t{y} * w + x) * 4];
      const bool flat = (y / band_rows) % 2 == 0;
      for (int c = 0; c < 3; ++c) p[c] = flat ? uint8_t(0x30 + 0x20 * c) : uint8_t(rng());
      p[3] = flat ? 255 : uint8_t(rng() | 0x80);
    }
  return image;
}

// The zlib stream of a PNG our encoder wrote, inflated by zlib itself, which
// checks the Adler-32 at its end: the filtered bytes, or the failure.
Result<std::vector<uint8_t>> inflate_idat(std::span<const uint8_t> png) {
  std::vector<uint8_t> stream;
  for (size_t at = 8; at + 12 <= png.size();) {
    const size_t length =
        size_t{png[at]} << 24 | size_t{png[at + 1]} << 16 | size_t{png[at + 2]} << 8 | png[at + 3];
    if (std::memcmp(&png[at + 4], "IDAT", 4) == 0)
      stream.insert(stream.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
    at += 12 + length;
  }
  z_stream z{};
  inflateInit(&z);
  std::vector<uint8_t> out(1 << 16);
  size_t got = 0;
  z.next_in = stream.data();
  z.avail_in = uInt(stream.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (got == out.size()) out.resize(out.size() * 2);
    z.next_out = out.data() + got;
    z.avail_out = uInt(out.size() - got);
    rc = inflate(&z, Z_NO_FLUSH);
    got = out.size() - z.avail_out;
  }
  const size_t left = z.avail_in;
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return fail(std::string("inflate: ") + (z.msg ? z.msg : "failed"));
  if (left) return fail("bytes after the zlib stream");
  out.resize(got);
  return out;
}

// Photo-like: smooth colour gradients with a little noise, and rows of
// text-like marks over part of it.
RgbaBitmap photo_and_text(uint32_t w, uint32_t h, uint32_t seed) {
  RgbaBitmap image{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &image.pixels[(size_t{y} * w + x) * 4];
      const bool mark = x < w / 2 && (y % 18) < 12 && (x / 9 + y / 18) % 3 != 0 && rng() % 3 == 0;
      p[0] = mark ? 0xd0 : uint8_t((x * 255 / w + rng() % 5) & 0xff);
      p[1] = mark ? 0xd0 : uint8_t((y * 255 / h + rng() % 5) & 0xff);
      p[2] = mark ? 0xd0 : uint8_t(((x + y) * 127 / (w + h) + rng() % 5) & 0xff);
      p[3] = 255;
    }
  return image;
}

TEST(PngEncode, FlatAndBusyContentRoundTripsAcrossPieceBatchAndStripeBoundaries) {
  struct Case {
    const char* name;
    RgbaBitmap image;
    unsigned threads;
  };
  // Batches are about a megabyte of filtered rows: a stripe holds one, several
  // or (rows longer than that) one row each.
  const Case cases[] = {
      {"one pixel", noise_image(1, 1, 1), 8},
      {"flat 1920x1080", banded_image(1920, 1080, 100000, 1), 8},
      {"noise 1920x270", noise_image(1920, 270, 2), 8},
      {"bands of 40 rows, 2000 wide", banded_image(2000, 600, 40, 3), 4},
      {"bands of 300 rows, one stripe of six batches", banded_image(1000, 1500, 300, 4), 1},
      {"noise, 3840 wide, batches inside stripes", noise_image(3840, 700, 8), 3},
      {"odd 333x777 bands of 7", banded_image(333, 777, 7, 5), 8},
      {"one row", banded_image(5000, 1, 1, 6), 8},
      {"rows longer than a batch", noise_image(270'001, 3, 9), 1},
      {"one column", banded_image(1, 4000, 100, 7), 3},
      // Each batch is deflated in 64 KiB pieces, which split rows anywhere.
      {"photo and text 1920x1080", photo_and_text(1920, 1080, 12), 8},
      {"rows one byte longer than a piece", photo_and_text(16384, 40, 13), 2},
      {"batches ending in a piece one byte short", photo_and_text(953, 600, 14), 1},
      {"pieces beside flat batches", banded_image(1024, 1200, 260, 15), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PngEncodeOptions options;
    options.threads = c.threads;
    auto png = encode_png(c.image, options);
    ASSERT_TRUE(png) << png.error();
    auto back = decode_png(*png, {1u << 20, 1u << 20, 320'000'000});
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c.image);
    auto filtered = inflate_idat(*png);
    ASSERT_TRUE(filtered) << filtered.error();
    EXPECT_EQ(filtered->size(), size_t{c.image.height} * (size_t{c.image.width} * 4 + 1));
  }
}

TEST(PngEncode, TheDefaultLevelKeepsFilesNearZlibAtLevelSix) {
  // libspng at zlib level 6 with its own filter choice, on the kinds of
  // screen a capture meets.
  const struct {
    const char* name;
    RgbaBitmap image;
  } cases[] = {
      // One colour is nearly all block headers at a fast level: the slack
      // is relative, as for the rest, so a few hundred bytes of them show.
      {"flat", banded_image(1920, 1080, 100000, 1)},
      {"flat 4K", banded_image(3840, 2160, 100000, 3)},
      {"bands", banded_image(1920, 1080, 90, 2)},
      {"photo and text", photo_and_text(1920, 1080, 1)},
      {"noise", noise_image(800, 600, 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ours = encode_png(c.image);
    ASSERT_TRUE(ours);
    const auto zlib6 = spng_encode(c.image.width, c.image.height, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA,
                                   8, c.image.pixels);
    EXPECT_LE(double(ours->size()), double(zlib6.size()) * 1.10)
        << "zlib level 6: " << zlib6.size();
  }
}

TEST(PngEncode, KeptStreamsCarryNothingFromOneEncodeToTheNext) {
  // Compressors are reused between encodes: whatever level one encode left
  // behind, the same input gives the same bytes.
  const RgbaBitmap image = banded_image(1500, 700, 60, 11);
  auto first = encode_png(image);
  ASSERT_TRUE(first);
  for (const PngEncodeOptions& other :
       {PngEncodeOptions{6, PngFilter::Sub, 0}, PngEncodeOptions{9, PngFilter::Paeth, 8},
        PngEncodeOptions{1, PngFilter::Up, 8}, PngEncodeOptions{0, PngFilter::None, 3}}) {
    ASSERT_TRUE(encode_png(photo_and_text(900, 500, 4), other));
    auto again = encode_png(image);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
  }
}

TEST(PngEncode, StreamsTheSameBytesAndStopsAtTheFirstFailedWrite) {
  const RgbaBitmap image = banded_image(700, 900, 50, 9);
  auto whole = encode_png(image);
  ASSERT_TRUE(whole);
  std::vector<uint8_t> streamed;
  size_t writes = 0;
  auto collect = [&](std::span<const uint8_t> bytes) -> Status {
    ++writes;
    streamed.insert(streamed.end(), bytes.begin(), bytes.end());
    return {};
  };
  ASSERT_TRUE(write_png(image, collect));
  EXPECT_EQ(streamed, *whole);

  for (size_t fail_at : {size_t{1}, size_t{4}, writes / 2, writes}) {
    SCOPED_TRACE(fail_at);
    size_t n = 0;
    auto failing = [&](std::span<const uint8_t>) -> Status {
      if (++n == fail_at) return fail("disk full (os error 28)");
      EXPECT_LT(n, fail_at);
      return {};
    };
    auto status = write_png(image, failing);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "disk full (os error 28)");
    EXPECT_EQ(n, fail_at);

    // A writer that throws, on the calling thread or on a helper (a
    // stripe's write), fails the encode the same way.
    n = 0;
    auto throwing = [&](std::span<const uint8_t>) -> Status {
      if (++n == fail_at) throw std::runtime_error("out of room");
      return {};
    };
    status = write_png(image, throwing);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "PNG encoder: out of room");
    EXPECT_EQ(n, fail_at);
  }
}

TEST(PngEncode, AWriterThatFallsBehindStillGetsTheStripesInFileOrder) {
  // While a stripe's write waits (the signature and the first two chunks go
  // before any stripe is deflated), the later stripes finish and wait their
  // turn; the writer then takes them in order. Whatever the order the
  // threads finish in, the bytes are the same.
  const RgbaBitmap image = photo_and_text(1200, 900, 3);
  auto whole = encode_png(image);
  ASSERT_TRUE(whole);
  for (int slow_write : {8, 9, 12}) {
    SCOPED_TRACE(slow_write);
    std::vector<uint8_t> streamed;
    int n = 0;
    auto slow = [&](std::span<const uint8_t> bytes) -> Status {
      if (++n == slow_write) std::this_thread::sleep_for(std::chrono::milliseconds(30));
      streamed.insert(streamed.end(), bytes.begin(), bytes.end());
      return {};
    };
    ASSERT_TRUE(write_png(image, slow));
    EXPECT_EQ(streamed, *whole);
  }
}

TEST(PngEncode, RefusesInconsistentInput) {
  EXPECT_FALSE(encode_png(RgbaBitmap{0, 5, {}}));
  EXPECT_FALSE(encode_png(RgbaBitmap{2, 2, std::vector<uint8_t>(15)}));
}

TEST(PngDecode, ConvertsEveryColourTypeToRgba8) {
  // Grey 8-bit, grey 16-bit, RGB 8-bit, RGBA 16-bit of the same 2 x 1 image.
  const RgbaBitmap want{2, 1, {10, 10, 10, 255, 200, 200, 200, 255}};
  auto grey8 = decode_png(spng_encode(2, 1, SPNG_COLOR_TYPE_GRAYSCALE, 8, {10, 200}), kLimits);
  auto grey16 =
      decode_png(spng_encode(2, 1, SPNG_COLOR_TYPE_GRAYSCALE, 16, {10, 10, 200, 200}), kLimits);
  auto rgb8 = decode_png(
      spng_encode(2, 1, SPNG_COLOR_TYPE_TRUECOLOR, 8, {10, 10, 10, 200, 200, 200}), kLimits);
  auto rgba16 = decode_png(
      spng_encode(2, 1, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16,
                  {10, 10, 10, 10, 10, 10, 255, 255, 200, 200, 200, 200, 200, 200, 255, 255}),
      kLimits);
  for (auto* r : {&grey8, &grey16, &rgb8, &rgba16}) {
    ASSERT_TRUE(*r) << r->error();
    EXPECT_EQ(**r, want);
  }
}

TEST(PngDecode, LimitsRejectBeforeDecoding) {
  // 40,000 x 1 against the 32,768-pixel side limit.
  auto wide = encode_png(RgbaBitmap{40000, 1, std::vector<uint8_t>(160000, 1)});
  ASSERT_TRUE(wide);
  EXPECT_FALSE(decode_png(*wide, kLimits));
  EXPECT_TRUE(decode_png(*wide, {40000, 1, 320'000'000}));

  // Memory is counted at the image's own depth: a 16-bit RGBA pixel needs 8 bytes.
  const std::vector<uint8_t> raw16(size_t{100} * 10 * 8, 7);
  const auto png16 = spng_encode(100, 10, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16, raw16);
  EXPECT_TRUE(decode_png(png16, {100, 10, 8000}));
  auto refused = decode_png(png16, {100, 10, 7999});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("limit"), std::string::npos) << refused.error();
}

TEST(PngDecode, RefusesOtherAndBrokenData) {
  auto png = encode_png(noise_image(20, 20, 1));
  ASSERT_TRUE(png);
  std::vector<uint8_t> truncated(png->begin(), png->begin() + png->size() / 2);
  std::vector<uint8_t> flipped = *png;
  flipped[flipped.size() / 2] ^= 0x55;  // inside IDAT: the CRC no longer matches
  auto jpeg = encode_jpeg(RgbBitmap{4, 4, std::vector<uint8_t>(48, 100)}, 90);
  ASSERT_TRUE(jpeg);
  for (const auto* bytes : {&truncated, &flipped, &*jpeg}) {
    auto r = decode_png(*bytes, kLimits);
    ASSERT_FALSE(r) << (bytes == &truncated ? "truncated" : bytes == &flipped ? "flipped" : "jpeg");
    EXPECT_FALSE(r.error().empty());
  }
  EXPECT_TRUE(is_png(*png));
  EXPECT_FALSE(is_png(*jpeg));
}

// libspng's decode alone, as decode_png_into made it before it had a path of
// its own: the pixels, or libspng's reason in the same words.
Result<RgbaBitmap> spng_decode(std::span<const uint8_t> png) {
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  spng_set_png_buffer(ctx, png.data(), png.size());
  spng_ihdr ihdr{};
  int rc = spng_get_ihdr(ctx, &ihdr);
  RgbaBitmap out{ihdr.width, ihdr.height, {}};
  if (rc == 0) {
    out.pixels.resize(size_t{ihdr.width} * ihdr.height * 4);
    rc = spng_decode_image(ctx, out.pixels.data(), out.pixels.size(), SPNG_FMT_RGBA8,
                           SPNG_DECODE_TRNS);
  }
  if (rc == 0) rc = spng_decode_chunks(ctx);
  spng_ctx_free(ctx);
  if (rc) return fail(std::string("PNG decoder: ") + spng_strerror(rc));
  return out;
}

// The fast path alone into a buffer of `bytes` bytes: the pixels, or none
// when it left the file to libspng.
std::optional<RgbaBitmap> fast_decode(std::span<const uint8_t> png, size_t bytes) {
  auto size = read_png_size(png, kLimits);
  if (!size) return std::nullopt;
  std::vector<uint8_t> out(bytes, 0xa5);
  if (!decode_png_fast(png, kLimits, out)) return std::nullopt;
  out.resize(size_t{size->width} * size->height * 4);
  return RgbaBitmap{size->width, size->height, std::move(out)};
}

struct Chunk {
  const char* type;
  std::vector<uint8_t> data;
};

// An 8-bit RGBA file of the chunks after IHDR, written as they are.
std::vector<uint8_t> rgba_png(uint32_t w, uint32_t h, const std::vector<Chunk>& chunks) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> ihdr;
  testing::put_be32(ihdr, w);
  testing::put_be32(ihdr, h);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  testing::put_png_chunk(out, "IHDR", ihdr);
  for (const Chunk& c : chunks) testing::put_png_chunk(out, c.type, c.data);
  return out;
}

std::vector<uint8_t> zlib_stream(const std::vector<uint8_t>& raw) {
  uLongf size = compressBound(uLong(raw.size()));
  std::vector<uint8_t> out(size);
  EXPECT_EQ(Z_OK, compress2(out.data(), &size, raw.data(), uLong(raw.size()), 9));
  out.resize(size);
  return out;
}

// The stream cut into IDAT chunks at the given offsets, then IEND.
std::vector<Chunk> image_chunks(const std::vector<uint8_t>& stream, std::vector<size_t> cuts = {}) {
  std::vector<Chunk> chunks;
  size_t from = 0;
  cuts.push_back(stream.size());
  for (size_t to : cuts) {
    chunks.push_back({"IDAT", {stream.begin() + from, stream.begin() + to}});
    from = to;
  }
  chunks.push_back({"IEND", {}});
  return chunks;
}

// Filtered rows of width w, one a filter type: bytes where the filters'
// arithmetic turns (sums past 255, Paeth's ties between equal neighbours),
// and some at random.
std::vector<uint8_t> filtered_rows(uint32_t w, const std::vector<uint8_t>& filters, uint32_t seed) {
  static constexpr uint8_t kEdges[] = {0, 1, 127, 128, 129, 254, 255};
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  for (uint8_t filter : filters) {
    out.push_back(filter);
    for (size_t i = 0; i < size_t{w} * 4; ++i)
      out.push_back(rng() % 3 ? kEdges[rng() % std::size(kEdges)] : uint8_t(rng()));
  }
  return out;
}

TEST(PngDecode, TheFastPathGivesLibspngsPixelsForEveryFilterAndLayout) {
  // Our encoder's files: every filter, one pixel, one column, one row, and
  // several stripes (an IDAT chunk each, with the zlib header and checksum in
  // chunks of their own).
  const RgbaBitmap images[] = {noise_image(1, 1, 1), noise_image(1, 300, 2), noise_image(300, 1, 3),
                               noise_image(97, 61, 4), banded_image(640, 480, 30, 5)};
  for (const RgbaBitmap& image : images)
    for (PngFilter filter : {PngFilter::None, PngFilter::Sub, PngFilter::Up, PngFilter::Average,
                             PngFilter::Paeth, PngFilter::Adaptive}) {
      SCOPED_TRACE(::testing::Message()
                   << image.width << "x" << image.height << " filter " << int(filter));
      auto png = encode_png(image, {1, filter, 8});
      ASSERT_TRUE(png) << png.error();
      const ImageSize size{image.width, image.height};
      // In the caller's buffer, and in one of its own when that has no room.
      for (size_t bytes : {png_decode_bytes(size), image.pixels.size()}) {
        auto fast = fast_decode(*png, bytes);
        ASSERT_TRUE(fast) << bytes;
        EXPECT_EQ(*fast, image);
      }
    }

  // Made by hand, for what our encoder never writes: Up, Average and Paeth
  // on the first row, every filter after every other, byte values where the
  // arithmetic turns, and the stream cut into chunks anywhere (an empty one
  // too), after ancillary chunks that libspng reads past.
  const struct {
    const char* name;
    uint32_t w;
    std::vector<uint8_t> filters;
    std::vector<size_t> cuts;
    std::vector<Chunk> before;
  } cases[] = {
      {"Average first", 5, {3, 4, 3, 1, 2, 0, 3}, {}, {}},
      {"Paeth first", 6, {4, 3, 4, 2, 1, 4, 0}, {7}, {}},
      {"Up first", 3, {2, 2, 1, 0, 4, 3}, {1, 2, 3}, {}},
      {"one column", 1, {0, 1, 2, 3, 4, 4, 3, 2, 1, 0, 2, 4}, {}, {}},
      {"one row, None", 9, {0}, {}, {}},
      {"one row, Sub", 9, {1}, {}, {}},
      {"one row, Up", 9, {2}, {}, {}},
      {"one row, Average", 9, {3}, {}, {}},
      {"one row, Paeth", 9, {4}, {}, {}},
      {"an empty IDAT among them", 40, {1, 4, 3, 2, 4, 4, 3, 3}, {20, 20, 50}, {}},
      {"ancillary chunks first",
       11,
       {4, 1, 3},
       {},
       {{"tEXt", {'T', 'i', 't', 'l', 'e', 0, 'x'}},
        {"pHYs", {0, 0, 0x0b, 0x13, 0, 0, 0x0b, 0x13, 1}},
        // Not allowed with alpha: libspng drops it, as it drops a chunk unknown to it.
        {"tRNS", {0, 1, 0, 2, 0, 3}},
        {"prVt", {1, 2, 3}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t h = uint32_t(c.filters.size());
    std::vector<Chunk> chunks = c.before;
    for (Chunk& chunk :
         image_chunks(zlib_stream(filtered_rows(c.w, c.filters, c.w * 7 + h)), c.cuts))
      chunks.push_back(std::move(chunk));
    const auto png = rgba_png(c.w, h, chunks);
    auto want = spng_decode(png);
    ASSERT_TRUE(want) << want.error();
    auto fast = fast_decode(png, png_decode_bytes({c.w, h}));
    ASSERT_TRUE(fast);
    EXPECT_EQ(*fast, *want);
  }
}

TEST(PngDecode, WhatTheFastPathLeavesLibspngTakesOrRefusesAsBefore) {
  const uint32_t w = 8;
  const std::vector<uint8_t> filters = {1, 2, 3, 4, 0, 1};
  const uint32_t h = uint32_t(filters.size());
  const std::vector<uint8_t> rows = filtered_rows(w, filters, 3);
  const std::vector<uint8_t> stream = zlib_stream(rows);
  auto with = [&](std::vector<uint8_t> changed) { return zlib_stream(changed); };
  std::vector<uint8_t> bad_filter = rows, one_row_more = rows;
  bad_filter[3 * (1 + w * 4)] = 5;
  one_row_more.insert(one_row_more.end(), rows.begin(), rows.begin() + 1 + w * 4);
  std::vector<uint8_t> cut_stream(stream.begin(), stream.end() - 8);
  std::vector<uint8_t> bad_adler = stream, trailing = stream;
  bad_adler.back() ^= 1;
  trailing.insert(trailing.end(), {0, 0, 0});
  const std::vector<Chunk> text = {{"tEXt", {'a', 0, 'b'}}};

  auto file = [&](std::vector<Chunk> chunks) { return rgba_png(w, h, chunks); };
  auto idat_flipped = file(image_chunks(stream));
  idat_flipped[33 + 8 + stream.size() / 2] ^= 0x10;  // inside the IDAT's data
  auto text_flipped = file({text[0], image_chunks(stream)[0], {"IEND", {}}});
  text_flipped[33 + 8 + 1] ^= 0x10;
  const struct {
    const char* name;
    std::vector<uint8_t> png;
    bool refused;  // by libspng, then as now
  } cases[] = {
      {"an IDAT's CRC wrong", idat_flipped, true},
      {"an ancillary chunk's CRC wrong", text_flipped, true},
      {"the stream cut short", file(image_chunks(cut_stream)), true},
      {"a row short", file(image_chunks(with({rows.begin(), rows.end() - (1 + w * 4)}))), true},
      {"a filter type past 4", file(image_chunks(with(bad_filter))), true},
      {"no IEND", file({{"IDAT", stream}}), true},
      {"IEND not empty", file({{"IDAT", stream}, {"IEND", {0}}}), true},
      {"no IDAT", file({{"IEND", {}}}), true},
      {"a critical chunk unknown to libspng", file({{"CRIT", {1}}, {"IDAT", stream}, {"IEND", {}}}),
       true},
      {"a chunk between IDAT chunks",
       file({{"IDAT", {stream.begin(), stream.begin() + 10}},
             text[0],
             {"IDAT", {stream.begin() + 10, stream.end()}},
             {"IEND", {}}}),
       true},
      {"a wrong Adler-32", file(image_chunks(bad_adler)), true},
      // libspng reads no further than the last row needs.
      {"a row too many", file(image_chunks(with(one_row_more))), false},
      {"bytes after the stream", file(image_chunks(trailing)), false},
      // Files that are sound, in a layout left to libspng.
      {"a suggested palette", file({{"PLTE", {1, 2, 3}}, {"IDAT", stream}, {"IEND", {}}}), false},
      {"text after the image data", file({{"IDAT", stream}, text[0], {"IEND", {}}}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(fast_decode(c.png, png_decode_bytes({w, h})));
    auto now = decode_png(c.png, kLimits);
    auto before = spng_decode(c.png);
    ASSERT_EQ(now.has_value(), before.has_value()) << (now ? before.error() : now.error());
    EXPECT_EQ(!now, c.refused);
    if (now)
      EXPECT_EQ(*now, *before);
    else
      EXPECT_EQ(now.error(), before.error());
  }
}

TEST(PngDecode, IntoTakesThePixelsOrTheWorkingSizeAndNoOther) {
  const RgbaBitmap image = noise_image(13, 7, 9);
  const auto ours = encode_png(image);
  ASSERT_TRUE(ours);
  // Grey goes libspng's way: it too leaves the spare bytes alone.
  const auto grey = spng_encode(13, 7, SPNG_COLOR_TYPE_GRAYSCALE, 8, std::vector<uint8_t>(91, 40));
  RgbaBitmap grey_rgba{13, 7, {}};
  for (int i = 0; i < 91; ++i) grey_rgba.pixels.insert(grey_rgba.pixels.end(), {40, 40, 40, 255});
  const size_t pixels = image.pixels.size(), working = png_decode_bytes({13, 7});
  ASSERT_EQ(working, pixels + 7);
  const std::pair<const std::vector<uint8_t>*, const RgbaBitmap*> files[] = {{&*ours, &image},
                                                                             {&grey, &grey_rgba}};
  for (const auto& [png, want] : files) {
    for (size_t bytes : {pixels, working}) {
      std::vector<uint8_t> out(bytes);
      ASSERT_TRUE(decode_png_into(*png, kLimits, out)) << bytes;
      out.resize(pixels);
      EXPECT_EQ(out, want->pixels);
    }
    for (size_t bytes : {pixels - 1, pixels + 1, working + 1}) {
      std::vector<uint8_t> out(bytes);
      auto refused = decode_png_into(*png, kLimits, out);
      ASSERT_FALSE(refused) << bytes;
      EXPECT_EQ(refused.error(), "PNG decoder: the image does not fit the buffer");
    }
  }
}

// Every row of `bytes` through the row reader, or the first failure.
Result<RgbaBitmap> read_rows(std::span<const uint8_t> bytes, const DecodeLimits& limits) {
  auto reader = PngRowReader::open(bytes, limits);
  if (!reader) return fail(reader.error());
  const ImageSize size = reader->size();
  RgbaBitmap out{size.width, size.height,
                 std::vector<uint8_t>(size_t{size.width} * size.height * 4)};
  const size_t stride = size_t{size.width} * 4;
  for (uint32_t y = 0; y < size.height; ++y)
    if (auto row = reader->next({out.pixels.data() + y * stride, stride}); !row)
      return fail(row.error());
  return out;
}

TEST(PngRowReader, GivesTheRowsDecodePngGivesAndRefusesWhatItRefuses) {
  const auto ours = encode_png(noise_image(97, 300, 5));
  ASSERT_TRUE(ours);
  std::vector<uint8_t> rgb(size_t{33} * 21 * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7);
  const auto interlaced = spng_encode(33, 21, SPNG_COLOR_TYPE_TRUECOLOR, 8, rgb, 1);
  const auto grey16 = spng_encode(3, 2, SPNG_COLOR_TYPE_GRAYSCALE, 16, std::vector<uint8_t>(12, 9));
  std::vector<uint8_t> truncated(ours->begin(), ours->begin() + ours->size() / 2);
  std::vector<uint8_t> flipped = *ours;
  flipped[flipped.size() - 20] ^= 0x55;  // in the last rows' data: found only at the end
  const std::vector<uint8_t>* cases[] = {&*ours, &interlaced, &grey16, &truncated, &flipped};
  for (const auto* bytes : cases) {
    auto whole = decode_png(*bytes, kLimits);
    auto rows = read_rows(*bytes, kLimits);
    ASSERT_EQ(whole.has_value(), rows.has_value()) << (rows ? whole.error() : rows.error());
    if (whole) {
      EXPECT_EQ(*rows, *whole);
    }
  }
  auto refused = read_rows(*ours, {96, 300, 320'000'000});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("limit"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace bm::media
