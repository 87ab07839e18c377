// GIF writer: byte tables for the fixed parts, and every other check through
// giflib's decoder, never our own reader.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "media/gif.hpp"
#include "media/neuquant.hpp"
#include "recording/gif_oracle.hpp"

namespace bm::media {
namespace {

using bm::testing::GifOracle;

// Calls f once per pixel, row by row from the left, which keeps fixtures that draw random numbers
// repeatable. Pixels are four bytes each: with w = 4, pixel (1, 1) starts at byte (1 * 4 + 1) * 4
// = 20.
RgbaBitmap image(uint32_t w, uint32_t h,
                 std::function<std::array<uint8_t, 4>(uint32_t, uint32_t)> f) {
  RgbaBitmap b{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      auto p = f(x, y);
      std::copy(p.begin(), p.end(), b.pixels.begin() + (size_t{y} * w + x) * 4);
    }
  return b;
}

// Needs at least one frame, as the first one sets the size of the GIF screen. Each frame is
// converted by itself and so gets its own palette.
std::vector<uint8_t> one_file(const std::vector<std::pair<RgbaBitmap, uint16_t>>& frames) {
  auto sink = std::make_unique<MemorySink>();
  // The sink moves into the writer, so this pointer is good only while w lives. The return below
  // copies the data out before w is destroyed.
  MemorySink* mem = sink.get();
  auto w = GifWriter::start(std::move(sink), uint16_t(frames[0].first.width),
                            uint16_t(frames[0].first.height));
  EXPECT_TRUE(w);
  for (const auto& [f, delay] : frames) {
    GifImage img;
    gif_convert_frame(f, img);
    EXPECT_TRUE(w->write_image(img, delay));
  }
  EXPECT_TRUE(w->finish());
  return mem->data;
}

// Drops alpha, because the decoded frames are compared as three bytes per pixel.
std::vector<uint8_t> rgb_of(const RgbaBitmap& b) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < b.pixels.size(); i += 4)
    out.insert(out.end(), {b.pixels[i], b.pixels[i + 1], b.pixels[i + 2]});
  return out;
}

TEST(GifWriter, PrefixAndOneColourFrameBytes) {
  const auto bytes = one_file({{image(4, 2,
                                      [](auto, auto) {
                                        return std::array<uint8_t, 4>{9, 8, 7, 255};
                                      }),
                                10}});
  const std::vector<uint8_t> expected = {
      'G', 'I', 'F', '8', '9', 'a', 4, 0, 2, 0, 0x80, 0, 0,  // header, screen
      0, 0, 0, 0, 0, 0,                                      // 2 x black
      0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0, 0x21,
      0xF9, 0x04, 0x04, 10, 0, 0, 0,       // GCE: disposal 1,
                                           // delay 10
      0x2C, 0, 0, 0, 0, 4, 0, 2, 0, 0x80,  // descriptor, table of 2
      9, 8, 7, 0, 0, 0,                    // the colour, then black
      2};                                  // LZW minimum code size
  // Fatal, because the next line forms an iterator expected.size() bytes into the output.
  ASSERT_GT(bytes.size(), expected.size());
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(expected.size())), expected);
  // 0x3B is the GIF trailer, which ends the file.
  EXPECT_EQ(bytes.back(), 0x3B);
  // 13 bytes of header and screen, 6 of the two black entries and 19 of the loop extension make
  // 38.
  EXPECT_EQ(gif_prefix(4, 2).size(), 38u);
}

TEST(GifWriter, ExactPaletteDecodesBitExactly) {
  // 256 distinct colours exactly, in a scrambled layout.
  const auto f = image(64, 32, [](uint32_t x, uint32_t y) {
    // The other channels follow from v, so there can be no more than 256 colours and the table can
    // hold them all without loss. For x = 1, y = 0, v is 7 and the colour is (7, 248, 21).
    const uint8_t v = uint8_t((x * 7 + y * 13) & 0xFF);
    return std::array<uint8_t, 4>{v, uint8_t(255 - v), uint8_t(v * 3), 255};
  });
  // The same picture twice with different delays, to show that each image carries its own.
  const auto bytes = one_file({{f, 3}, {f, 4}});
  GifOracle g(bytes);
  ASSERT_EQ(g.count(), 2);
  EXPECT_EQ(g.rgb(0), rgb_of(f));
  EXPECT_EQ(g.at(0).ImageDesc.ColorMap->ColorCount, 256);
  EXPECT_EQ(g.gcb(0).DelayTime, 3);
  EXPECT_EQ(g.gcb(1).DelayTime, 4);
  EXPECT_EQ(g.gcb(0).DisposalMode, DISPOSE_DO_NOT);
  EXPECT_EQ(g.gcb(0).TransparentColor, NO_TRANSPARENT_COLOR);
  // Sorted by R, G, B.
  const ColorMapObject* map = g.at(0).ImageDesc.ColorMap;
  for (int i = 1; i < 256; ++i) {
    const auto a = map->Colors[i - 1], b = map->Colors[i];
    // Strictly less, so this rules out duplicate entries as well as a wrong order.
    EXPECT_LT(std::tie(a.Red, a.Green, a.Blue), std::tie(b.Red, b.Green, b.Blue));
  }
}

TEST(GifWriter, TableSizesCodeSizesAndTransparency) {
  struct Case {
    uint32_t colours;
    int table;
  };
  // The table grows to the next power of two, with two entries as the least: 5 colours take 8 and
  // 129 take 256.
  for (Case c : {Case{1, 2}, {2, 2}, {3, 4}, {5, 8}, {129, 256}}) {
    const auto f = image(32, 16, [&](uint32_t x, uint32_t y) {
      // Numbers the 512 pixels and wraps at the colour count, so even 129 colours all occur.
      const uint8_t v = uint8_t((y * 32 + x) % c.colours);
      return std::array<uint8_t, 4>{v, 0, 0, 255};
    });
    const auto bytes = one_file({{f, 1}});
    GifOracle g(bytes);
    EXPECT_EQ(g.at(0).ImageDesc.ColorMap->ColorCount, c.table) << c.colours;
    EXPECT_EQ(g.rgb(0), rgb_of(f));
    if (c.colours == 3) {  // the fourth entry is black
      const GifColorType k = g.at(0).ImageDesc.ColorMap->Colors[3];
      EXPECT_EQ(k.Red + k.Green + k.Blue, 0);
    }
  }
  // Opaque and transparent of one colour are two entries; every alpha-0
  // pixel takes the first one's colour; partial alpha becomes opaque.
  const auto f = image(4, 2, [](uint32_t x, uint32_t y) {
    // The top row has one opaque pixel and three of alpha 10 in the same colour, which must share
    // an entry. The bottom row is all alpha 0 in two colours, which must share the entry of its
    // first pixel.
    if (y == 0) return std::array<uint8_t, 4>{50, 60, 70, uint8_t(x == 0 ? 255 : 10)};
    return std::array<uint8_t, 4>{uint8_t(x == 0 ? 50 : 200), uint8_t(x == 0 ? 60 : 1), 70, 0};
  });
  GifImage img;
  gif_convert_frame(f, img);
  // Six bytes are two entries of three. They have the same RGB, and the transparent one comes
  // first, which is why its index is 0 below.
  EXPECT_EQ(img.palette.size(), 6u);  // (50,60,70,0), (50,60,70,255)
  ASSERT_TRUE(img.transparent);
  EXPECT_EQ(*img.transparent, 0);
  std::vector<uint8_t> enc;
  gif_encode_image(img, 1, enc);
  // The packed byte of the graphic control extension: 0x04 for disposal 1 plus 0x01 for the
  // transparency flag.
  EXPECT_EQ(enc[3], 0x05);
}

TEST(GifWriter, LzwMinimumCodeSizeFollowsTheIndicesUsed) {
  // Largest index 0-3 -> 2, 4-7 -> 3, 128-255 -> 8.
  for (auto [largest, code] : {std::pair{0, 2}, {3, 2}, {4, 3}, {7, 3}, {8, 4}, {200, 8}}) {
    GifImage img;
    img.width = 8;
    img.height = 8;
    img.palette.assign(256 * 3, 0);
    img.indices.assign(64, 0);
    // One pixel alone raises the largest index while the palette keeps 256 entries, so a code size
    // taken from the table would be 8 in every case and fail.
    img.indices[5] = uint8_t(largest);
    std::vector<uint8_t> enc;
    gif_encode_image(img, 1, enc);
    // The code size follows 8 bytes of graphic control extension, 10 of image descriptor and 768
    // of colour table, so it is byte 786.
    EXPECT_EQ(enc[8 + 10 + 256 * 3], code) << largest;
  }
}

// Peak signal-to-noise ratio in decibels, for a peak of 255. Neither input may be empty, and b
// must be at least as long as a. Equal inputs give infinity, which passes any lower bound.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return 10 * std::log10(255.0 * 255.0 / (se / double(a.size())));
}

TEST(GifWriter, QuantisesManyColoursWellAndLongStreamsDecode) {
  // A smooth photo-like fixture: gradients with noise, far more than 256 values.
  std::mt19937 rng(5);
  const auto f = image(320, 200, [&](uint32_t x, uint32_t y) {
    // One offset from -4 to 4 per pixel, shared by its three channels; the clamp below keeps the
    // sum from wrapping round in a byte.
    const int n = int(rng() % 9) - 4;
    auto c = [&](int v) { return uint8_t(std::clamp(v + n, 0, 255)); };
    return std::array<uint8_t, 4>{c(int(x * 255 / 319)), c(int(y * 255 / 199)),
                                  c(128 + int(60 * std::sin(x / 17.0 + y / 23.0))), 255};
  });
  const auto bytes = one_file({{f, 5}});
  GifOracle g(bytes);
  ASSERT_EQ(g.count(), 1);
  EXPECT_EQ(g.at(0).ImageDesc.ColorMap->ColorCount, 256);
  // 28 dB allows a mean square error of about 103, or roughly 10 steps per channel.
  EXPECT_GE(psnr(g.rgb(0), rgb_of(f)), 28.0);
}

TEST(GifWriter, EveryPixelOfALargeFrameGetsItsNearestNetworkColour) {
  // Large enough that the pixels are mapped in slices on several threads.
  std::mt19937 rng(11);
  const auto f = image(480, 270, [&](uint32_t x, uint32_t y) {
    return std::array<uint8_t, 4>{uint8_t(rng()), uint8_t(x), uint8_t(y ^ (rng() & 7)), 255};
  });
  GifImage img;
  gif_convert_frame(f, img);
  // A second network built from the same pixels and sample factor serves as the reference, so the
  // check relies on training giving the same result each time.
  const NeuQuant nq(kGifSampleFactor, 256, f.pixels);
  ASSERT_EQ(img.indices.size(), f.pixel_count());
  size_t wrong = 0;
  // Counts the mismatches, since an expectation for each of the 129,600 pixels could flood the
  // log.
  for (size_t i = 0; i < f.pixel_count(); ++i)
    wrong += img.indices[i] != nq.index_of(f.pixels.data() + i * 4);
  EXPECT_EQ(wrong, 0u);
}

// Fails every write from the n-th on.
class FailingSink final : public MemorySink {
 public:
  explicit FailingSink(int ok_writes) : left_(ok_writes) {}
  Status write(std::span<const uint8_t> bytes) override {
    // With 3 allowed, the calls see 3, 2 and 1 and pass; the fourth sees 0 and fails, as do all
    // later ones.
    if (left_-- <= 0) {
      // Half of the bytes still land, so the writer has something to cut back.
      MemorySink::write(bytes.first(bytes.size() / 2));  // torn
      return fail("No space left on device (os error 28)");
    }
    return MemorySink::write(bytes);
  }

 private:
  int left_;
};

TEST(GifWriter, AFailedImageIsCutBackAndTheFileStaysValid) {
  auto sink = std::make_unique<FailingSink>(3);  // prefix, two images
  FailingSink* mem = sink.get();
  auto w = GifWriter::start(std::move(sink), 8, 8);
  ASSERT_TRUE(w);
  GifImage img;
  gif_convert_frame(image(8, 8,
                          [](auto x, auto) {
                            return std::array<uint8_t, 4>{uint8_t(x), 0, 0, 255};
                          }),
                    img);
  EXPECT_TRUE(w->write_image(img, 2));
  EXPECT_TRUE(w->write_image(img, 2));
  // The sink's own text must reach the caller unchanged.
  EXPECT_EQ(w->write_image(img, 2).error(), "No space left on device (os error 28)");
  // Every further write to this sink fails too, so finish must succeed without one going through.
  ASSERT_TRUE(w->finish());
  GifOracle g(mem->data);
  // Had the torn third image stayed in the data, the decoder would not find a valid file of just
  // two.
  EXPECT_EQ(g.count(), 2);
}

}  // namespace
}  // namespace bm::media
