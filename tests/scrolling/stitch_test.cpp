#include "scrolling/stitch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "scrolling/test_frames.hpp"

namespace sc = bm::scrolling;
using bm::RgbaBitmap;
using bm::scrolling::testing::noise;
using bm::scrolling::testing::rows_of;

namespace {

const std::string not_moved =
    "The selected area has not moved. Scroll it before adding another frame.";
const std::string unreliable =
    "No reliable overlap found. Scroll a smaller distance, then add the frame again.";
const std::string ambiguous =
    "Several overlaps look equally likely. Include more varied content in the selected area, "
    "then retry.";
const std::string too_tall = "Scrolling capture is too tall";
const std::string limit =
    "Scrolling capture reached the editor's 64 megapixel limit. Finish it now.";

uint8_t* px(RgbaBitmap& image, uint32_t x, uint32_t y) {
  return image.pixels.data() + (size_t{y} * image.width + x) * 4;
}
const uint8_t* px(const RgbaBitmap& image, uint32_t x, uint32_t y) {
  return image.pixels.data() + (size_t{y} * image.width + x) * 4;
}

// The sample grid as the search defines it: row in the new frame, column in both.
uint32_t sample_row(uint32_t k, uint32_t shared) {
  return std::min(shared - 1, k * shared / 25);
}
uint32_t sample_col(uint32_t j, uint32_t width) {
  return std::min(width - 1, j * width / 33);
}

// The literal procedure: collect, sort, add the 614 smallest, then the standard deviation.
sc::OverlapScore reference_score(const RgbaBitmap& previous, const RgbaBitmap& next,
                                 uint32_t offset) {
  std::vector<double> differences, brightness;
  const uint32_t shared = previous.height - offset;
  for (uint32_t k = 1; k <= 24; ++k) {
    const uint32_t r = sample_row(k, shared);
    for (uint32_t j = 1; j <= 32; ++j) {
      const uint32_t c = sample_col(j, previous.width);
      const uint8_t* p = px(previous, c, r + offset);
      const uint8_t* m = px(next, c, r);
      differences.push_back(
          (std::abs(p[0] - m[0]) + std::abs(p[1] - m[1]) + std::abs(p[2] - m[2])) / 3.0);
      brightness.push_back((p[0] + p[1] + p[2]) / 3.0);
    }
  }
  std::sort(differences.begin(), differences.end());
  double sum = 0.0;
  for (int i = 0; i < 614; ++i) sum += differences[i];
  double total = 0.0;
  for (double b : brightness) total += b;
  const double mean = total / 768;
  double squares = 0.0;
  for (double b : brightness) squares += (b - mean) * (b - mean);
  return {sum / 614, std::sqrt(squares / 768)};
}

TEST(ScoreTest, MatchesSortAndAddBitForBit) {
  struct Size {
    uint32_t width, height;
  };
  const Size sizes[] = {{1, 1}, {3, 2}, {16, 32}, {33, 57}, {100, 200}, {1920, 40}};
  uint32_t seed = 1;
  for (auto [width, height] : sizes) {
    const RgbaBitmap previous = noise(width, height, seed++);
    // Three kinds of new frame: unrelated, nearly equal (many ties of small sums),
    // and partly equal (a mix of zeros and large sums).
    RgbaBitmap unrelated = noise(width, height, seed++);
    RgbaBitmap near = previous, partly = previous;
    std::mt19937 rng(seed++);
    for (size_t i = 0; i < near.pixels.size(); ++i) {
      near.pixels[i] =
          static_cast<uint8_t>(std::clamp(near.pixels[i] + int(rng() % 7) - 3, 0, 255));
      if (rng() % 10 < 3) partly.pixels[i] = static_cast<uint8_t>(rng());
    }
    std::vector<uint32_t> offsets = {0, height / 2, height - 1};
    for (int i = 0; i < 5; ++i) offsets.push_back(rng() % height);
    for (const RgbaBitmap* next : {&unrelated, &near, &partly}) {
      for (uint32_t offset : offsets) {
        const auto got = sc::score_scroll_overlap(previous, *next, offset);
        const auto want = reference_score(previous, *next, offset);
        EXPECT_EQ(got.difference, want.difference) << width << "x" << height << " @" << offset;
        EXPECT_EQ(got.texture, want.texture) << width << "x" << height << " @" << offset;
      }
    }
  }
}

// 66 x 50 vertical stripes: at every offset the grid samples columns 2, 4, .., 64, half of
// them 100 + amplitude and half 100 - amplitude, so the texture is exactly `amplitude`.
RgbaBitmap stripes(int amplitude, std::array<int, 3> shift = {0, 0, 0}) {
  RgbaBitmap image{66, 50, std::vector<uint8_t>(66 * 50 * 4)};
  for (uint32_t y = 0; y < 50; ++y) {
    for (uint32_t x = 0; x < 66; ++x) {
      const int v = (x / 2) % 2 == 0 ? 100 + amplitude : 100 - amplitude;
      uint8_t* p = px(image, x, y);
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(v + shift[c]);
      p[3] = 255;
    }
  }
  return image;
}

TEST(ScoreTest, OnlyTheSmallest614DifferencesCount) {
  // At offset 0 of a 50-row frame the grid sits on rows 2, 4, .., 48.
  struct Case {
    uint32_t outliers;
    bool exactly_ten;
  };
  for (auto [outliers, exactly_ten] : {Case{0, true}, Case{154, true}, Case{155, false}}) {
    const RgbaBitmap previous = stripes(7);
    RgbaBitmap next = stripes(7, {10, 10, 10});
    for (uint32_t i = 0; i < outliers; ++i) {
      std::memset(px(next, 2 * (i % 32 + 1), 2 * (i / 32 + 1)), 255, 3);
    }
    const auto score = sc::score_scroll_overlap(previous, next, 0);
    EXPECT_EQ(score.texture, 7.0);
    if (exactly_ten) {
      EXPECT_EQ(score.difference, 10.0) << outliers;
      EXPECT_EQ(sc::find_scroll_offset(previous, next).error(), not_moved) << outliers;
    } else {
      EXPECT_GT(score.difference, 10.0) << outliers;
    }
  }
}

TEST(SearchTest, NotMovedAndFlatFramesAtTheirThresholds) {
  struct Case {
    const char* name;
    int amplitude;
    std::array<int, 3> shift;
    std::string error;
  };
  const Case cases[] = {
      {"identical varied frames", 7, {0, 0, 0}, not_moved},
      {"difference 10.0, texture 7.0", 7, {10, 10, 10}, not_moved},
      // Not unmoved, so the search runs: stripes match everywhere equally.
      {"difference 10.33, texture 7.0", 7, {10, 10, 11}, ambiguous},
      // Flat content is not called unmoved; the texture floor refuses it later.
      {"difference 10.0, texture 6.0", 6, {10, 10, 10}, unreliable},
      {"one uniform colour", 0, {0, 0, 0}, unreliable},
  };
  for (const auto& c : cases) {
    const auto got = sc::find_scroll_offset(stripes(c.amplitude), stripes(c.amplitude, c.shift));
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error(), c.error) << c.name;
  }
}

struct Grabs {
  RgbaBitmap previous, next;
};
// Two grabs `height` rows high of `page`, the second with the content `moved` rows up.
Grabs grabs_of(const RgbaBitmap& page, uint32_t height, uint32_t moved) {
  return {rows_of(page, 0, height), rows_of(page, moved, height)};
}

TEST(SearchTest, TriesExactlyTheOffsetRange) {
  struct Case {
    uint32_t height, lo, hi;
  };
  const Case cases[] = {
      {32, 8, 28}, {899, 8, 809}, {900, 9, 810}, {1000, 10, 900}, {16384, 163, 14745}};
  for (auto [height, lo, hi] : cases) {
    const auto range = sc::scroll_offset_range(height);
    EXPECT_EQ(range.lo, lo) << height;
    EXPECT_EQ(range.hi, hi) << height;
  }
  // Noise matches only where it moved to: the ends of the range are found, one row
  // beyond them is never tried.
  for (uint32_t height : {32u, 1000u, 16384u}) {
    const auto [lo, hi] = sc::scroll_offset_range(height);
    const RgbaBitmap page = noise(16, height + hi + 1, height);
    for (uint32_t moved : {lo, hi}) {
      const auto grabs = grabs_of(page, height, moved);
      EXPECT_EQ(sc::find_scroll_offset(grabs.previous, grabs.next), moved) << height;
    }
    for (uint32_t moved : {lo - 1, hi + 1}) {
      const auto grabs = grabs_of(page, height, moved);
      EXPECT_EQ(sc::find_scroll_offset(grabs.previous, grabs.next).error(), unreliable)
          << height << " moved " << moved;
    }
  }
}

TEST(SearchTest, BestDifferenceOf16IsReliable) {
  struct Case {
    std::array<int, 3> shift;
    bool reliable;
  };
  for (auto [shift, reliable] : {Case{{16, 16, 16}, true}, Case{{16, 16, 17}, false}}) {
    auto grabs = grabs_of(noise(64, 260, 7, 200), 200, 60);
    for (size_t i = 0; i < grabs.next.pixels.size(); ++i) {
      if (i % 4 != 3) grabs.next.pixels[i] += shift[i % 4];
    }
    const auto got = sc::find_scroll_offset(grabs.previous, grabs.next);
    if (reliable) {
      EXPECT_EQ(got, 60u);
    } else {
      EXPECT_EQ(got.error(), unreliable);
    }
  }
}

TEST(SearchTest, RivalOffsetsFourRowsAwayAreAmbiguous) {
  // The content moved 60 rows, the new frame brighter by `shift` in every channel (so the
  // best difference is `shift`). A rival offset 60 + delta is made to match as well: its
  // first `first` samples in grid order are brighter by `tweak[0]`, the rest by `tweak[1]`.
  struct Case {
    int delta;
    int shift;
    uint32_t first;
    std::array<int, 2> tweak;
    bm::Result<uint32_t> want;
  };
  using Result = bm::Result<uint32_t>;
  const Case cases[] = {
      {4, 0, 768, {0, 0}, bm::fail(ambiguous)},
      {-4, 0, 768, {0, 0}, bm::fail(ambiguous)},
      {20, 0, 768, {0, 0}, bm::fail(ambiguous)},
      {3, 0, 768, {0, 0}, Result(60)},
      {1, 0, 768, {0, 0}, Result(60)},
      // An equal match 3 rows higher wins as the smaller offset, and 60 is within 3 of it.
      {-3, 0, 768, {0, 0}, Result(57)},
      // A near match (difference 1.0) below the best counts only from 4 rows away.
      {-3, 0, 768, {1, 1}, Result(60)},
      {-4, 0, 768, {1, 1}, bm::fail(ambiguous)},
      // 307 ones and 307 twos among the smallest 614: exactly best + 1.5.
      {4, 0, 307, {1, 2}, bm::fail(ambiguous)},
      {4, 0, 306, {1, 2}, Result(60)},
      // The same at the far end: best exactly 16.0, the rival exactly 17.5.
      {4, 16, 307, {33, 34}, bm::fail(ambiguous)},
      {4, 16, 306, {33, 34}, Result(60)},
  };
  const uint32_t height = 200, moved = 60;
  for (const auto& c : cases) {
    RgbaBitmap page = noise(64, height + moved, 11, 200);
    const uint32_t rival = moved + c.delta, shared = height - rival;
    for (uint32_t k = 1; k <= 24; ++k) {
      const uint32_t r = sample_row(k, shared);
      std::memcpy(px(page, 0, r + rival), px(page, 0, r + moved), size_t{page.width} * 4);
      for (uint32_t j = 1; j <= 32; ++j) {
        const uint32_t i = (k - 1) * 32 + (j - 1);
        uint8_t* p = px(page, sample_col(j, page.width), r + rival);
        for (int ch = 0; ch < 3; ++ch) p[ch] += c.tweak[i < c.first ? 0 : 1];
      }
    }
    auto grabs = grabs_of(page, height, moved);
    for (size_t i = 0; i < grabs.next.pixels.size(); ++i) {
      if (i % 4 != 3) grabs.next.pixels[i] += c.shift;
    }
    EXPECT_EQ(sc::find_scroll_offset(grabs.previous, grabs.next), c.want)
        << "delta " << c.delta << " shift " << c.shift << " first " << c.first;
  }
}

TEST(SearchTest, RepeatingContentIsAmbiguous) {
  // Rows repeating every 4: offsets 42, 46, .. all match exactly (offset 0 does not).
  const RgbaBitmap tile = noise(64, 4, 3);
  RgbaBitmap page{64, 300, {}};
  for (uint32_t y = 0; y < page.height; ++y) {
    page.pixels.insert(page.pixels.end(), tile.pixels.begin() + (y % 4) * 64 * 4,
                       tile.pixels.begin() + (y % 4 + 1) * 64 * 4);
  }
  const auto grabs = grabs_of(page, 200, 42);
  EXPECT_EQ(sc::find_scroll_offset(grabs.previous, grabs.next).error(), ambiguous);
}

TEST(SearchTest, CallerBugsThrowInsteadOfReadingOutside) {
  const RgbaBitmap frame = noise(16, 32, 1);
  EXPECT_THROW((void)sc::find_scroll_offset(frame, noise(16, 33, 1)), std::invalid_argument);
  EXPECT_THROW((void)sc::find_scroll_offset(RgbaBitmap{}, RgbaBitmap{}), std::invalid_argument);
  RgbaBitmap short_buffer = frame;
  short_buffer.pixels.pop_back();
  EXPECT_THROW((void)sc::find_scroll_offset(frame, short_buffer), std::invalid_argument);
  EXPECT_THROW((void)sc::score_scroll_overlap(frame, frame, 32), std::invalid_argument);
  RgbaBitmap stitched = frame;
  EXPECT_THROW((void)sc::stitch_scroll_frame(stitched, noise(17, 32, 1), 8), std::invalid_argument);
  EXPECT_THROW((void)sc::stitch_scroll_frame(stitched, noise(16, 33, 1), 8), std::invalid_argument);
}

TEST(StitchTest, HeightAndPixelLimits) {
  struct Case {
    uint32_t width, height, offset;
    bm::Result<uint32_t> want;
  };
  const uint32_t max = std::numeric_limits<uint32_t>::max();
  const Case cases[] = {
      {1000, 16000, 384, 16384u},        {1000, 16000, 385, bm::fail(limit)},
      {4000, 15000, 1000, 16000u},       {4000, 15000, 1001, bm::fail(limit)},
      {16, max - 8, 8, bm::fail(limit)}, {16, max, 1, bm::fail(too_tall)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sc::stitched_height_after(c.width, c.height, c.offset), c.want)
        << c.width << " x " << c.height << " + " << c.offset;
  }
  // The same limit through a real stitch, narrow enough to stay small; a refusal leaves
  // the image as it was.
  const RgbaBitmap stitched = noise(16, 16300, 5), frame = noise(16, 100, 6);
  RgbaBitmap refused = stitched;
  EXPECT_EQ(sc::stitch_scroll_frame(refused, frame, 85).error(), limit);
  EXPECT_EQ(refused, stitched);
  RgbaBitmap at_limit = stitched;
  ASSERT_TRUE(sc::stitch_scroll_frame(at_limit, frame, 84).has_value());
  EXPECT_EQ(at_limit.height, 16384u);
  EXPECT_EQ(rows_of(at_limit, 0, 16284), rows_of(stitched, 0, 16284));
  EXPECT_EQ(rows_of(at_limit, 16284, 100), frame);
}

TEST(StitchTest, NewFrameCoversTheBottomRows) {
  // One image grown again and again (the first stitch makes room, later ones grow in
  // place), each time checked against the plain procedure: a zeroed image, the old one
  // copied to the top, the frame copied over the bottom rows.
  RgbaBitmap grown = noise(8, 40, 1);
  uint32_t seed = 2;
  for (uint32_t offset : {0u, 1u, 12u, 30u, 33u, 5u}) {
    const RgbaBitmap frame = noise(8, 30, seed++);
    const uint32_t height = grown.height + offset;
    RgbaBitmap want{8, height, std::vector<uint8_t>(size_t{8} * height * 4, 0)};
    std::memcpy(want.pixels.data(), grown.pixels.data(), grown.pixels.size());
    std::memcpy(px(want, 0, height - 30), frame.pixels.data(), frame.pixels.size());
    ASSERT_TRUE(sc::stitch_scroll_frame(grown, frame, offset).has_value());
    EXPECT_EQ(grown, want) << offset;
  }
}

TEST(StitchTest, ScrollingALongPageRebuildsIt) {
  const uint32_t height = 120;  // tries offsets 8 to 108
  const uint32_t steps[] = {37, 8, 108, 64, 99, 8};
  const RgbaBitmap page = noise(48, height + 324, 9);
  RgbaBitmap stitched = rows_of(page, 0, height), last = stitched;
  uint32_t top = 0;
  for (uint32_t step : steps) {
    top += step;
    RgbaBitmap frame = rows_of(page, top, height);
    EXPECT_EQ(sc::grow_scroll_capture(stitched, last, frame), step);
    last = std::move(frame);
  }
  EXPECT_EQ(stitched, rows_of(page, 0, top + height));
}

TEST(StitchTest, SearchRefusalsComeBeforeTheLimits) {
  // A capture already at the height limit: every frame that moves would exceed it.
  const uint32_t height = 100;
  const RgbaBitmap page = noise(16, 16384 + 20, 4);
  const RgbaBitmap stitched = rows_of(page, 0, 16384);
  const RgbaBitmap last = rows_of(page, 16384 - height, height);
  struct Case {
    RgbaBitmap frame;
    std::string error;
  };
  const Case cases[] = {
      {last, not_moved},
      {RgbaBitmap{16, height, std::vector<uint8_t>(16 * height * 4, 128)}, unreliable},
      {rows_of(page, 16384 - height + 20, height), limit},
  };
  for (const auto& c : cases) {
    RgbaBitmap kept = stitched;
    EXPECT_EQ(sc::grow_scroll_capture(kept, last, c.frame).error(), c.error);
    EXPECT_EQ(kept, stitched);
  }
}

}  // namespace
