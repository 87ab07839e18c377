// RGBA and BGRX -> I420: the integer formulas against a single-precision
// evaluation, the colour table, and the AVX2 path against the scalar one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <tuple>

#include "media/h264_encoder.hpp"
#include "media/i420.hpp"

namespace bm::media {
namespace {

// The fixed seed gives the same bytes on each run, so a failure can be repeated. Alpha is random
// as well.
std::vector<uint8_t> random_rgba(uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (auto& b : px) b = uint8_t(rng());
  return px;
}

// Random pixels in `order`, rows `pad` bytes longer than the pixels need (a
// grab's rows can be), with the red, green and blue of every pixel kept aside.
struct Image {
  uint32_t w, h;
  PixelOrder order;
  size_t stride;
  std::vector<uint8_t> bytes;
  std::vector<std::array<uint8_t, 3>> rgb;

  // The rgb list is filled row by row without padding, w * h entries long, so float_oracle can
  // index it by y * w + x and needs to know neither the byte order nor the stride. bytes holds
  // stride * h bytes, which includes padding after the last row.
  Image(uint32_t w_, uint32_t h_, PixelOrder order_, size_t pad, uint32_t seed)
      : w(w_), h(h_), order(order_), stride(size_t{w_} * 4 + pad) {
    std::mt19937 rng(seed);
    bytes.resize(stride * h);
    for (auto& b : bytes) b = uint8_t(rng());  // the padding too
    // Green sits at byte 1 in both orders; red and blue trade places. For Rgba red is 0 and blue 2
    // - 0 = 2, for Bgrx red is 2 and blue 2 - 2 = 0.
    const int red = order == PixelOrder::Rgba ? 0 : 2;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* p = &bytes[y * stride + x * 4];
        rgb.push_back({p[red], p[1], p[2 - red]});
      }
  }
  // The view points into bytes, so the Image must outlive it.
  PixelView view() const { return {bytes.data(), stride, w, h, order}; }
};

// Clamping comes before the cast because converting a float outside the range of uint8_t is
// undefined. The cast then drops the fraction: 235.14 gives 235.
uint8_t single(float v) {
  return uint8_t(std::clamp(v, 0.0f, 255.0f));
}

// The float form: exact for these coefficients, truncated.
I420Frame float_oracle(const Image& im) {
  // Both sides must be even, since each chroma sample stands for a full 2 x 2 block and the planes
  // together take w * h * 3 / 2 bytes. The luma weights are 66, 129 and 25 over 256; white gives
  // 255 * 220 / 256 + 16 = 235.14, stored as 235.
  const uint32_t w = im.w, h = im.h;
  I420Frame f;
  f.width = w;
  f.height = h;
  f.data.resize(size_t{w} * h * 3 / 2);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const auto& p = im.rgb[size_t{y} * w + x];
      f.y()[size_t{y} * w + x] =
          single(0.2578125f * p[0] + 0.50390625f * p[1] + 0.09765625f * p[2] + 16.0f);
    }
  for (uint32_t j = 0; j < h / 2; ++j)
    for (uint32_t i = 0; i < w / 2; ++i) {
      // The block's mean keeps its quarters and is not rounded before the weights apply. One red
      // pixel among three black ones gives r = 63.75, so V is 27.89 + 128 = 155.89, stored as 155;
      // rounding the mean first could shift such results.
      float r = 0, g = 0, b = 0;
      for (uint32_t dy = 0; dy < 2; ++dy)
        for (uint32_t dx = 0; dx < 2; ++dx) {
          const auto& p = im.rgb[size_t{2 * j + dy} * w + 2 * i + dx];
          r += p[0];
          g += p[1];
          b += p[2];
        }
      r *= 0.25f;
      g *= 0.25f;
      b *= 0.25f;
      f.u()[size_t{j} * (w / 2) + i] =
          single(-0.1484375f * r - 0.2890625f * g + 0.4375f * b + 128.0f);
      f.v()[size_t{j} * (w / 2) + i] =
          single(0.4375f * r - 0.3671875f * g - 0.0703125f * b + 128.0f);
    }
  return f;
}

constexpr PixelOrder kOrders[] = {PixelOrder::Rgba, PixelOrder::Bgrx};

TEST(ToI420, MatchesTheFloatFormulaOnRandomImagesInBothOrders) {
  // Widths 34, 98 and 1922 each leave two pixels after whole groups of 32, 64 leaves none, and 2
  // never fills a group.
  for (PixelOrder order : kOrders)
    for (auto [w, h, pad] : {std::tuple{2u, 2u, 0u},
                             {34u, 6u, 8u},
                             {64u, 32u, 0u},
                             {98u, 14u, 64u},
                             {1922u, 4u, 12u}}) {
      // The seed leaves out the order, so both orders read the same bytes with red and blue
      // exchanged.
      const Image im(w, h, order, pad, w * 31 + h);
      const I420Frame want = float_oracle(im);
      I420Frame scalar, dispatched;
      to_i420_scalar(im.view(), scalar);
      to_i420(im.view(), dispatched);
      EXPECT_EQ(scalar.data, want.data) << w << "x" << h << " order " << int(order);
      EXPECT_EQ(dispatched.data, want.data) << w << "x" << h << " order " << int(order);
    }
}

TEST(ToI420, Avx2GivesTheScalarBytesInBothOrders) {
  // to_i420_avx2 is called directly below, without the dispatcher's choice, so a processor lacking
  // AVX2 has to leave here.
  if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2 here";
  std::mt19937 rng(7);
  for (PixelOrder order : kOrders)
    for (int round = 0; round < 40; ++round) {
      // Odd tails of 32 pixels, and rows with and without padding.
      const uint32_t w = 2 + 2 * (rng() % 120), h = 2 + 2 * (rng() % 20);
      const Image im(w, h, order, 4 * (rng() % 3), uint32_t(round));
      I420Frame a, b;
      to_i420_scalar(im.view(), a);
      to_i420_avx2(im.view(), b);
      ASSERT_EQ(a.data, b.data) << w << "x" << h << " order " << int(order);
    }
  // A frame large enough to be converted in slices, through the dispatcher.
  for (PixelOrder order : kOrders) {
    const Image im(1920, 1080, order, 0, 11);
    I420Frame a, b;
    to_i420_scalar(im.view(), a);
    to_i420(im.view(), b);
    ASSERT_EQ(a.data, b.data) << int(order);
  }
  // Extremes, where a saturating step would show.
  for (PixelOrder order : kOrders)
    for (uint8_t v : {uint8_t(0), uint8_t(255)}) {
      // With every byte 255 the luma weights add up to 220 * 255 = 56100, past the signed 16-bit
      // maximum of 32767, so clipping in an intermediate sum would change the result.
      std::vector<uint8_t> px(64 * 2 * 4, v);
      const PixelView view{px.data(), 64 * 4, 64, 2, order};
      I420Frame a, b;
      to_i420_scalar(view, a);
      to_i420_avx2(view, b);
      EXPECT_EQ(a.data, b.data);
    }
}

TEST(ToI420, UniformColoursAndBlocks) {
  struct Case {
    std::array<uint8_t, 16>
        block;  // 2 x 2 RGBA pixels: top-left, top-right, bottom-left, bottom-right
    std::array<uint8_t, 6> yuv;  // Y of the four, U, V
  };
  auto uni = [](uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return std::array<uint8_t, 16>{r, g, b, a, r, g, b, a, r, g, b, a, r, g, b, a};
  };
  // Red shows the truncation: Y is 65.74 + 16, stored as 81, and V is 111.56 + 128, stored as 239.
  // The last block's four colours average to 127.5 in each channel, a grey, so U and V are 128
  // although the Y values differ.
  const Case cases[] = {
      {uni(0, 0, 0, 255), {16, 16, 16, 16, 128, 128}},
      {uni(255, 255, 255, 255), {235, 235, 235, 235, 128, 128}},
      {uni(128, 128, 128, 0), {126, 126, 126, 126, 128, 128}},  // alpha ignored
      {uni(255, 0, 0, 255), {81, 81, 81, 81, 90, 239}},
      {uni(0, 255, 0, 255), {144, 144, 144, 144, 54, 34}},
      {uni(0, 0, 255, 255), {40, 40, 40, 40, 239, 110}},
      {{255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}, {81, 16, 16, 16, 118, 155}},
      {{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255},
       {81, 144, 40, 235, 128, 128}},
  };
  for (const Case& c : cases) {
    // The same pixels as the X server lays them out: B, G, R, unused.
    std::array<uint8_t, 16> bgrx = c.block;
    for (size_t i = 0; i < 16; i += 4) std::swap(bgrx[i], bgrx[i + 2]);
    for (const auto& [bytes, order] :
         {std::pair{c.block, PixelOrder::Rgba}, {bgrx, PixelOrder::Bgrx}}) {
      I420Frame f;
      // The stride of 8 is two pixels without padding. The six bytes of the result are compared in
      // plane order: four Y, one U, one V.
      to_i420_scalar({bytes.data(), 8, 2, 2, order}, f);
      EXPECT_EQ(f.data, std::vector<uint8_t>(c.yuv.begin(), c.yuv.end())) << int(order);
    }
  }
}

TEST(VideoBitrate, ClampsTheQuarterPixelRate) {
  // The rate is width * height * fps / 4, held between 4,000,000 and 50,000,000. 1280 x 720 at 15
  // gives 3,456,000 and is raised to the floor; 3840 x 2160 at 60 gives 124,416,000 and is cut to
  // the ceiling.
  EXPECT_EQ(video_bitrate(1920, 1080, 30), 15'552'000u);
  EXPECT_EQ(video_bitrate(1920, 1080, 60), 31'104'000u);
  EXPECT_EQ(video_bitrate(3840, 2160, 10), 20'736'000u);
  EXPECT_EQ(video_bitrate(1280, 720, 15), 4'000'000u);
  EXPECT_EQ(video_bitrate(3840, 2160, 60), 50'000'000u);
}

TEST(H264Encoder, ErrorTextsAndSizeLimits) {
  EXPECT_EQ(encoder_error(-3),
            "OpenH264 encountered an error. Native:-3. Decoding State:0. User Message:None. "
            "Backtraces enabled.");
  EXPECT_EQ(encoder_error(0, "x"),
            "OpenH264 encountered an error. Native:0. Decoding State:0. User Message:Some(\"x\"). "
            "Backtraces enabled.");
  // Below 16 pixels OpenH264 refuses the picture at set-up.
  auto small = H264Encoder::create(8, 8, 30);
  // Creation succeeds even for a size the encoder will refuse; the error arrives with the first
  // frame.
  ASSERT_TRUE(small);
  std::vector<uint8_t> px(8 * 8 * 4, 0);
  auto r = small->encode_rgba_frame(px.data(), 8, 8);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("OpenH264 encountered an error. Native:")) << r.error();
  // Past 3840 x 2160 (landscape) the limit text.
  auto big = H264Encoder::create(3842, 16, 30);
  std::vector<uint8_t> wide(3842 * 16 * 4, 0);
  auto too_wide = big->encode_rgba_frame(wide.data(), 3842, 16);
  ASSERT_FALSE(too_wide);
  EXPECT_EQ(too_wide.error(),
            encoder_error(0, "Encoder max resolution 3840x2160 horizontal or 2160x3840 vertical"));
}

TEST(H264Encoder, FirstFrameIsAnIdrWithParameterSets) {
  auto e = H264Encoder::create(64, 48, 30);
  ASSERT_TRUE(e);
  const auto px = random_rgba(64, 48, 3);
  auto f = e->encode_rgba_frame(px.data(), 64, 48);
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->type, H264FrameType::Idr);
  std::vector<int> types;
  for (auto nal : f->nals) {
    // A NAL unit opens with 00 00 01 or 00 00 00 01, so a 1 at index 2 means the short start code.
    // The low five bits of the byte after it are the type: 7 is a sequence parameter set, 8 a
    // picture parameter set and 5 an IDR slice.
    const size_t sc = nal[2] == 1 ? 3 : 4;
    types.push_back(nal[sc] & 0x1F);
  }
  EXPECT_NE(std::ranges::find(types, 7), types.end());
  EXPECT_NE(std::ranges::find(types, 8), types.end());
  EXPECT_NE(std::ranges::find(types, 5), types.end());
}

}  // namespace
}  // namespace bm::media
