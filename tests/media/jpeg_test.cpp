/*
 * Encodes generated pictures and checks the results through libjpeg, through the encoders'
 * agreement with one another and by decoding them again. read_header lets libjpeg parse a file so
 * that its quantisation tables can be compared with those scaled computes. The row-by-row and
 * parallel encoders must give the bytes of encode_jpeg, and one_interval supplies a direct libjpeg
 * encode whose decoded pixels the parallel one must match. The last test checks the blending of
 * RGBA onto white. cstdio comes before jpeglib.h because that header uses FILE without including
 * it.
 */
#include <cstdio>

#include <jpeglib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "media/flatten.hpp"
#include "media/jpeg.hpp"

namespace bm::media {
namespace {

// ITU-T T.81 Annex K, tables K.1 and K.2, in natural (row) order.
constexpr int kLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                           14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                           18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                           49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr int kChroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                             24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                             99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                             99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

int scaled(int entry, int quality) {
  // Quality 10 gives scale 500, so an entry of 16 becomes 80; quality 75 gives 50 and 16 becomes
  // 8. At 100 the scale is 0 and the clamp lifts each entry to 1, as a divisor may not be 0; at 1
  // the scale is 5000 and 16 is capped at 255, the most a baseline table holds. Quality must not
  // be 0, which would divide by zero.
  const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  return std::clamp((entry * scale + 50) / 100, 1, 255);
}

// progressive and jfif start at the opposite of what the test expects, so a field left unfilled
// would fail it.
struct Header {
  int components = 0;
  bool progressive = true;
  bool jfif = false;
  int samp[3][2] = {};
  int quant_index[3] = {};
  int tables[2][64] = {};
};

Header read_header(const std::vector<uint8_t>& bytes) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  // The standard error handler ends the process on a fatal error, so bytes libjpeg cannot parse
  // stop the whole test program rather than fail one test.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  Header h;
  h.components = cinfo.num_components;
  h.progressive = cinfo.progressive_mode;
  h.jfif = cinfo.saw_JFIF_marker;
  for (int c = 0; c < 3 && c < cinfo.num_components; ++c) {
    h.samp[c][0] = cinfo.comp_info[c].h_samp_factor;
    h.samp[c][1] = cinfo.comp_info[c].v_samp_factor;
    h.quant_index[c] = cinfo.comp_info[c].quant_tbl_no;
  }
  // libjpeg keeps quantval in natural order, not the zigzag order of the file, so it compares
  // directly with kLuma and kChroma. The file must define tables 0 and 1. They belong to cinfo and
  // have to be copied before it is destroyed.
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < 64; ++i) h.tables[t][i] = cinfo.quant_tbl_ptrs[t]->quantval[i];
  jpeg_destroy_decompress(&cinfo);
  return h;
}

TEST(JpegEncode, BaselineFullResolutionChromaWithIjgScaledTables) {
  // Neither 33 nor 17 is a multiple of 8, so the right and bottom blocks are partly padding.
  RgbBitmap image{33, 17, std::vector<uint8_t>(33 * 17 * 3)};
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<uint8_t>(i * 7);
  for (int quality : {1, 10, 50, 75, 90, 100}) {
    SCOPED_TRACE(quality);
    auto jpeg = encode_jpeg(image, quality);
    ASSERT_TRUE(jpeg) << jpeg.error();
    // SOF0: a baseline frame.
    bool sof0 = false;
    // Entropy-coded data cannot produce this pair by chance, since a 0xff there is followed by 0
    // or a restart marker.
    for (size_t i = 0; i + 1 < jpeg->size(); ++i)
      sof0 |= (*jpeg)[i] == 0xff && (*jpeg)[i + 1] == 0xc0;
    EXPECT_TRUE(sof0);
    const Header h = read_header(*jpeg);
    EXPECT_EQ(h.components, 3);
    EXPECT_FALSE(h.progressive);
    EXPECT_TRUE(h.jfif);
    // Factors of 1 x 1 for each component mean chroma is kept at full resolution.
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(h.samp[c][0], 1);
      EXPECT_EQ(h.samp[c][1], 1);
    }
    EXPECT_EQ(h.quant_index[0], 0);
    EXPECT_EQ(h.quant_index[1], 1);
    EXPECT_EQ(h.quant_index[2], 1);
    for (int i = 0; i < 64; ++i) {
      EXPECT_EQ(h.tables[0][i], scaled(kLuma[i], quality)) << i;
      EXPECT_EQ(h.tables[1][i], scaled(kChroma[i], quality)) << i;
    }
  }
}

TEST(JpegEncode, RowsMadeOnDemandEncodeTheSameBytesAndTheirFailureEndsIt) {
  RgbBitmap image{37, 19, std::vector<uint8_t>(size_t{37} * 19 * 3)};
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<uint8_t>(i * 13);
  const auto whole = encode_jpeg(image, 90);
  ASSERT_TRUE(whole) << whole.error();
  std::vector<uint32_t> asked;
  // One buffer serves each row and is overwritten by the next call, so the encoder must be done
  // with a row before it asks for another.
  std::vector<uint8_t> row(37 * 3);
  auto rows = encode_jpeg_rows(37, 19, 90, [&](uint32_t y) -> Result<const uint8_t*> {
    asked.push_back(y);
    std::copy_n(image.pixels.data() + y * row.size(), row.size(), row.data());
    return row.data();
  });
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, *whole);
  ASSERT_EQ(asked.size(), 19u);
  for (uint32_t y = 0; y < 19; ++y) EXPECT_EQ(asked[y], y);

  // The failure comes midway, after ten good rows, and its text must reach the caller unchanged.
  // What the good rows hold does not matter here.
  auto broken = encode_jpeg_rows(37, 19, 90, [&](uint32_t y) -> Result<const uint8_t*> {
    if (y == 10) return fail("the source broke");
    return row.data();
  });
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "the source broke");
}

// libjpeg's encode of the whole image as one interval, without restart markers.
std::vector<uint8_t> one_interval(const RgbBitmap& image, int quality) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  // jpeg_mem_dest allocates the output with malloc and sets buffer and size for good when
  // compression finishes. The memory is the caller's, so it outlives cinfo and is released with
  // free after the copy.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  // This has to follow jpeg_set_defaults, which would otherwise leave chroma halved in both
  // directions.
  for (int c = 0; c < 3; ++c)
    cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW line =
        const_cast<JSAMPROW>(image.pixels.data() + size_t{cinfo.next_scanline} * image.width * 3);
    jpeg_write_scanlines(&cinfo, &line, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// Restart markers in the entropy-coded data (a 0xff there is followed by 0 or a marker).
size_t restarts(const std::vector<uint8_t>& jpeg) {
  size_t n = 0;
  // The mask leaves d0 to d7, the eight restart markers, and passes over d8 and d9, the start and
  // end of the image.
  for (size_t i = 0; i + 1 < jpeg.size(); ++i) n += jpeg[i] == 0xff && (jpeg[i + 1] & 0xf8) == 0xd0;
  return n;
}

TEST(JpegEncode, IntervalsEncodedAtOnceJoinToTheSingleEncodeOfTheSamePicture) {
  struct Case {
    uint32_t width, height;
    // Expected for the 4 passed to encode_jpeg_parallel. 33 x 100 has 13 rows of blocks, shared as
    // 4 + 4 + 4 + 1. 8200 x 2048 has 256 rows of 1025 blocks; a quarter would be 64 * 1025 = 65600
    // blocks, over the cap, so an interval takes at most 63 rows and a fifth is needed.
    size_t intervals;
  } cases[] = {
      {37, 8, 1},                     // one row of blocks: no restarts
      {37, 19, 3},                    // the last interval short
      {64, 64, 4},     {33, 100, 4},  // the last interval one row of blocks, partly padding
      {8200, 2048, 5},                // an interval's blocks capped at 65535
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    RgbBitmap image{c.width, c.height, std::vector<uint8_t>(size_t{c.width} * c.height * 3)};
    for (size_t i = 0; i < image.pixels.size(); ++i)
      image.pixels[i] = static_cast<uint8_t>(i * 7 + i / 4099);
    const size_t stride = size_t{c.width} * 3;
    // The counters are atomic because rows may be requested from several threads at once, in no
    // fixed order.
    std::vector<std::atomic<int>> asked(c.height);
    auto parallel = encode_jpeg_parallel(c.width, c.height, 90, 4, [&](uint32_t y, uint8_t* out) {
      ++asked[y];
      std::copy_n(image.pixels.data() + y * stride, stride, out);
    });
    ASSERT_TRUE(parallel) << parallel.error();
    EXPECT_TRUE(std::ranges::all_of(asked, [](const auto& n) { return n == 1; }));
    const auto single = encode_jpeg(image, 90);
    ASSERT_TRUE(single) << single.error();
    EXPECT_TRUE(*parallel == *single);  // libjpeg's own encode with these restarts
    EXPECT_EQ(restarts(*parallel), c.intervals - 1);

    const DecodeLimits limits{16384, 16384, uint64_t{1} << 31};
    // Restart markers and the prediction reset at each one change the bytes but not the
    // coefficients, so the files differ while their decoded pixels must not.
    const auto plain = one_interval(image, 90);
    if (c.intervals == 1) {
      EXPECT_TRUE(*parallel == plain);
    }
    auto ours = decode_jpeg(*parallel, limits), theirs = decode_jpeg(plain, limits);
    ASSERT_TRUE(ours && theirs);
    EXPECT_TRUE(ours->pixels == theirs->pixels);
  }
}

TEST(JpegEncode, RefusesQualityOutsideRange) {
  const RgbBitmap image{1, 1, {1, 2, 3}};
  EXPECT_FALSE(encode_jpeg(image, 0));
  EXPECT_FALSE(encode_jpeg(image, 101));
}

TEST(JpegDecode, DecodesToRgbaWithinLimits) {
  RgbBitmap image{40, 30, std::vector<uint8_t>(40 * 30 * 3, 128)};
  auto jpeg = encode_jpeg(image, 95);
  ASSERT_TRUE(jpeg);
  auto back = decode_jpeg(*jpeg, {16384, 16384, 256'000'000});
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->width, 40u);
  EXPECT_EQ(back->height, 30u);
  for (size_t i = 0; i < back->pixels.size(); i += 4) {
    ASSERT_NEAR(back->pixels[i], 128, 2);
    ASSERT_EQ(back->pixels[i + 3], 255);
  }
  // Each limit is inclusive and refuses on its own. The byte limit counts three bytes a pixel, 40
  // * 30 * 3 = 3600, although the result has four.
  EXPECT_FALSE(decode_jpeg(*jpeg, {39, 16384, 256'000'000}));
  EXPECT_FALSE(decode_jpeg(*jpeg, {16384, 29, 256'000'000}));
  EXPECT_TRUE(decode_jpeg(*jpeg, {40, 30, 40 * 30 * 3}));
  EXPECT_FALSE(decode_jpeg(*jpeg, {40, 30, 40 * 30 * 3 - 1}));
  const std::vector<uint8_t> junk = {0xff, 0xd8, 0xff, 0x00, 0x01};
  auto broken = decode_jpeg(junk, {16384, 16384, 256'000'000});
  ASSERT_FALSE(broken);
  EXPECT_FALSE(broken.error().empty());
}

TEST(Flatten, CompositesOntoWhiteRounded) {
  struct Case {
    uint8_t in[4];
    uint8_t out[3];
  };
  // Half of 255 is added before dividing, in effect: for colour 0 at alpha 128, (127 * 255 + 127)
  // / 255 = 127. At alpha 1, colour 100 gives 64997 / 255, which truncates to 254.
  const Case cases[] = {{{10, 20, 30, 255}, {10, 20, 30}},
                        {{10, 20, 30, 0}, {255, 255, 255}},
                        {{0, 0, 0, 128}, {127, 127, 127}},
                        {{255, 0, 100, 1}, {255, 254, 254}}};
  for (const Case& c : cases) {
    const RgbBitmap out =
        flatten_onto_white(RgbaBitmap{1, 1, {c.in[0], c.in[1], c.in[2], c.in[3]}});
    EXPECT_EQ(out.pixels, std::vector<uint8_t>(c.out, c.out + 3));
  }
  // Every colour at the alphas that take shortcuts, and at one that does not.
  for (uint32_t a : {0u, 1u, 254u, 255u}) {
    RgbaBitmap row{256, 1, std::vector<uint8_t>(256 * 4)};
    for (uint32_t c = 0; c < 256; ++c)
      for (uint32_t k = 0; k < 4; ++k) row.pixels[c * 4 + k] = static_cast<uint8_t>(k < 3 ? c : a);
    const RgbBitmap out = flatten_onto_white(row);
    // Red, green and blue hold the same value in this row, and green stands for the three.
    for (uint32_t c = 0; c < 256; ++c)
      ASSERT_EQ(out.pixels[c * 3 + 1], ((255 - a) * 255 + a * c + 127) / 255) << a << " " << c;
  }
}

}  // namespace
}  // namespace bm::media
