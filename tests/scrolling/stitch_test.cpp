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

// Placements and refusals as they read, in failure messages.
namespace std {
void PrintTo(const expected<uint32_t, string>& result, ostream* out) {
  if (result) {
    *out << *result;
  } else {
    *out << '"' << result.error() << '"';
  }
}
}  // namespace std

namespace sc = bm::scrolling;
using bm::RgbaBitmap;
using bm::scrolling::testing::document;
using bm::scrolling::testing::Furniture;
using bm::scrolling::testing::noise;
using bm::scrolling::testing::rows_of;
using bm::scrolling::testing::window_frame;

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

// 66 x 50 vertical stripes two pixels wide: every row alike, so the frames show no
// movement, and the colours `amplitude` around 100, `shift` added to each channel.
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

RgbaBitmap flat(uint32_t width, uint32_t height, std::array<uint8_t, 3> colour) {
  RgbaBitmap image{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    std::memcpy(&image.pixels[i], colour.data(), 3);
    image.pixels[i + 3] = 255;
  }
  return image;
}

TEST(SearchTest, NotMovedOnlyWhenTheFrameEqualsTheLastWithinNoise) {
  struct Case {
    const char* name;
    RgbaBitmap previous, next;
    std::string error;
  };
  const RgbaBitmap page = noise(40, 60, 8);
  RgbaBitmap one_pixel_off = page;
  px(one_pixel_off, 17, 33)[1] ^= 0x80;
  RgbaBitmap alpha_only = page;
  for (size_t i = 3; i < alpha_only.pixels.size(); i += 4) alpha_only.pixels[i] = 0;
  RgbaBitmap halves = flat(40, 60, {250, 250, 250});
  for (uint32_t y = 30; y < 60; ++y) {
    for (uint32_t x = 0; x < 40; ++x) std::memset(px(halves, x, y), 20, 3);
  }
  const Case cases[] = {
      {"identical varied frames", page, page, not_moved},
      {"alpha differs only", page, alpha_only, not_moved},
      {"every channel 12 brighter", stripes(20), stripes(20, {12, 12, 12}), not_moved},
      {"two flat halves", halves, halves, not_moved},
      // Beyond the noise: not unmoved, and no row fits anywhere.
      {"one channel 13 brighter", stripes(20), stripes(20, {0, 0, 13}), unreliable},
      // One pixel changed on its own (a caret, a clock): the content has not moved.
      {"one pixel changed", page, one_pixel_off, not_moved},
      {"one uniform colour", flat(40, 60, {90, 90, 90}), flat(40, 60, {90, 90, 90}), unreliable},
      {"one uniform colour, brighter", flat(40, 60, {90, 90, 90}), flat(40, 60, {95, 95, 95}),
       unreliable},
  };
  for (const auto& c : cases) {
    const auto got = sc::find_scroll_offset(c.previous, c.next);
    ASSERT_FALSE(got.has_value()) << c.name << " placed at " << *got;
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

// Pages of noise rows with some rows copied elsewhere or overwritten, so that the frames
// allow a second placement, or none with any content in the rows they share.
RgbaBitmap with_rows_copied(RgbaBitmap page, uint32_t from, uint32_t to, uint32_t count) {
  const size_t stride = size_t{page.width} * 4;
  std::memmove(page.pixels.data() + to * stride, page.pixels.data() + from * stride,
               count * stride);
  return page;
}
RgbaBitmap with_rows_flat(RgbaBitmap page, uint32_t top, uint32_t count) {
  std::memset(page.pixels.data() + size_t{top} * page.width * 4, 255,
              size_t{count} * page.width * 4);
  return page;
}
RgbaBitmap repeating(uint32_t width, uint32_t height, uint32_t period, uint32_t seed) {
  const RgbaBitmap tile = noise(width, period, seed);
  RgbaBitmap page{width, height, {}};
  for (uint32_t y = 0; y < height; ++y) {
    const auto row = tile.pixels.begin() + static_cast<ptrdiff_t>((y % period) * width * 4);
    page.pixels.insert(page.pixels.end(), row, row + width * 4);
  }
  return page;
}

TEST(SearchTest, SecondPlacementsAndContentThatGivesNoEvidence) {
  // 200-row frames of a 64-wide page, the content moved `moved` rows up.
  struct Case {
    const char* name;
    RgbaBitmap page;
    uint32_t moved;
    bm::Result<uint32_t> want;
  };
  using Result = bm::Result<uint32_t>;
  const RgbaBitmap page = noise(64, 400, 21);
  RgbaBitmap thick_band = page;
  for (uint32_t y = 141; y < 300; ++y) thick_band = with_rows_copied(thick_band, 140, y, 1);
  const Case cases[] = {
      {"unique content", page, 40, Result(40)},
      // The new frame's top 10 rows also appear at the previous frame's bottom: a fit at
      // 190 with 10 shared rows, against 160 at the real distance.
      {"a short repeat elsewhere", with_rows_copied(page, 190, 40, 10), 40, Result(40)},
      // A 40-row repeat: a fit at 160 sharing a quarter of the rows of the real one.
      {"a long repeat elsewhere", with_rows_copied(page, 160, 40, 40), 40, bm::fail(ambiguous)},
      // Rows 140 to 299 all one varied row: every offset from 140 to 180 fits, also those
      // 1 to 3 rows from the first, which would put a seam 1 to 3 rows off.
      {"a thick band of equal rows", thick_band, 150, bm::fail(ambiguous)},
      // Content repeating every 170 rows: fits at 8 and 178, the second sharing only 22
      // rows, but the page says nothing against it.
      {"a page that repeats every 170 rows", repeating(64, 400, 170, 5), 8, bm::fail(ambiguous)},
      // The rows the frames share (150 to 199) are blank, as between a page's paragraphs.
      {"blank shared rows", with_rows_flat(page, 150, 110), 150, bm::fail(unreliable)},
      {"blank shared rows, content below", with_rows_flat(page, 150, 30), 150, Result(150)},
  };
  for (const auto& c : cases) {
    const auto grabs = grabs_of(c.page, 200, c.moved);
    EXPECT_EQ(sc::find_scroll_offset(grabs.previous, grabs.next), c.want) << c.name;
  }
  // Frames of unrelated pages fit nowhere.
  EXPECT_EQ(sc::find_scroll_offset(noise(64, 200, 1), noise(64, 200, 2)).error(), unreliable);
}

TEST(SearchTest, RowsThatStayPutAtTheTopOrBottomAreSetAside) {
  // A page's own header and footer inside the region: the same rows at the top and
  // bottom of both frames, the content moving between them.
  struct Case {
    uint32_t header, footer, moved;
    bm::Result<uint32_t> want;
  };
  using Result = bm::Result<uint32_t>;
  const Case cases[] = {
      {40, 0, 8, Result(8)},
      {40, 0, 150, Result(150)},
      {0, 30, 100, Result(100)},
      {60, 30, 100, Result(100)},
      {66, 66, 60, Result(60)},
      // Nothing of the moving content is in both frames.
      {60, 30, 110, bm::fail(unreliable)},
      // Bands of any height: what moves decides.
      {67, 0, 50, Result(50)},
      {150, 0, 40, Result(40)},
      {20, 150, 16, Result(16)},
      // Nothing but the bands is in both frames.
      {150, 0, 50, bm::fail(unreliable)},
  };
  const RgbaBitmap page = noise(64, 400, 31);
  const RgbaBitmap bars = noise(64, 200, 32);
  for (const auto& c : cases) {
    auto grabs = grabs_of(page, 200, c.moved);
    for (RgbaBitmap* frame : {&grabs.previous, &grabs.next}) {
      const size_t stride = 64 * 4;
      std::memcpy(frame->pixels.data(), bars.pixels.data(), c.header * stride);
      std::memcpy(frame->pixels.data() + (200 - c.footer) * stride,
                  bars.pixels.data() + (200 - c.footer) * stride, c.footer * stride);
    }
    EXPECT_EQ(sc::find_scroll_offset(grabs.previous, grabs.next), c.want)
        << "header " << c.header << " footer " << c.footer << " moved " << c.moved;
  }
}

// Changes a real screen makes on its own between two grabs, at fixed places of the region.
enum class Local { none, caret, hover };
void change_locally(RgbaBitmap& frame, Local change) {
  if (change == Local::caret) {  // a text caret 2 x 16 that blinked on
    for (uint32_t y = 300; y < 316; ++y) {
      for (uint32_t x = 260; x < 262; ++x) std::memset(px(frame, x, y), 0, 3);
    }
  } else if (change == Local::hover) {  // a row of the page highlighted under the pointer
    for (uint32_t y = 200; y < 236; ++y) {
      for (uint32_t x = 230; x < 530; ++x) {
        uint8_t* p = px(frame, x, y);
        p[0] = static_cast<uint8_t>(p[0] * 9 / 10);
        p[1] = static_cast<uint8_t>(p[1] * 9 / 10);
      }
    }
  }
}

TEST(SearchTest, FurnitureIsSetAsideAndLocalChangesTolerated) {
  // A 600 x 500 region of a window over a page of text: the content moved `moved` rows,
  // and the furniture around it stayed, changed on its own or moved otherwise.
  const Furniture plain{}, scroll_bar{0, 0, 0, 15}, side_bar{0, 0, 220, 0}, sticky{60, 0, 0, 15},
      toolbar_and_status{80, 20, 0, 0}, shadow{40, 0, 0, 15, 12}, everything{70, 20, 200, 15, 10};
  struct Case {
    const char* name;
    Furniture furniture;
    uint32_t moved;
    bool footer_changes;
    Local change;
    bm::Result<uint32_t> want;
  };
  using Result = bm::Result<uint32_t>;
  const Case cases[] = {
      {"plain", plain, 97, false, Local::none, Result(97)},
      {"a scroll bar with its thumb", scroll_bar, 120, false, Local::none, Result(120)},
      {"a scroll bar, the smallest move", scroll_bar, 8, false, Local::none, Result(8)},
      {"a fixed side bar", side_bar, 211, false, Local::none, Result(211)},
      {"a sticky header", sticky, 33, false, Local::none, Result(33)},
      {"a toolbar and a status line that changes", toolbar_and_status, 150, true, Local::none,
       Result(150)},
      {"a shadow over the top rows", shadow, 64, false, Local::none, Result(64)},
      {"all of them", everything, 300, true, Local::none, Result(300)},
      {"all of them, a caret", everything, 45, false, Local::caret, Result(45)},
      {"all of them, a hover highlight", everything, 45, false, Local::hover, Result(45)},
      {"a caret alone", plain, 130, false, Local::caret, Result(130)},
      // The content moved past the rows the two frames could share: nothing to place.
      {"moved past the view", toolbar_and_status, 400, false, Local::none, bm::fail(unreliable)},
      {"all of them, moved past the view", everything, 410, true, Local::none,
       bm::fail(unreliable)},
      // Only the furniture changed: the content has not moved.
      {"the status line alone changed", toolbar_and_status, 0, true, Local::none,
       bm::fail(not_moved)},
      {"a caret alone changed", everything, 0, false, Local::caret, bm::fail(not_moved)},
  };
  const RgbaBitmap page = document(600, 3000, 41);
  for (const auto& c : cases) {
    for (uint32_t top : {0u, 1200u}) {
      const RgbaBitmap previous = window_frame(page, 0, top, 600, 500, c.furniture);
      RgbaBitmap next =
          window_frame(page, 0, top + c.moved, 600, 500, c.furniture, c.footer_changes ? 1 : 0);
      change_locally(next, c.change);
      EXPECT_EQ(sc::find_scroll_offset(previous, next), c.want) << c.name << " from " << top;
    }
  }
}

TEST(StitchTest, AWholeCaptureOfAWindowKeepsEveryContentRowOnce) {
  // A window with a toolbar, a side bar, a scroll bar, a shadow under the toolbar and a
  // status line that changes on the first move, scrolled down a page of text: the
  // stitched image holds the first frame's toolbar once at the top, every row of the
  // page once in the content columns, and the last frame's status line once at the bottom.
  const Furniture f{70, 20, 200, 15, 10};
  const uint32_t width = 600, height = 500;
  const uint32_t content_x = f.side_bar, content_width = width - f.side_bar - f.scroll_bar;
  const RgbaBitmap page = document(content_width, 3000, 43);
  RgbaBitmap stitched = window_frame(page, 0, 0, width, height, f), last = stitched;
  uint32_t top = 0;
  for (uint32_t step : {97u, 8u, 300u, 150u, 370u, 61u, 222u}) {
    top += step;
    RgbaBitmap frame = window_frame(page, 0, top, width, height, f, 1);
    ASSERT_EQ(sc::grow_scroll_capture(stitched, last, frame), step) << "at " << top;
    last = std::move(frame);
  }
  ASSERT_EQ(stitched.height, height + top);
  const RgbaBitmap first = window_frame(page, 0, 0, width, height, f);
  EXPECT_EQ(rows_of(stitched, 0, f.header), rows_of(first, 0, f.header));
  EXPECT_EQ(rows_of(stitched, stitched.height - f.footer, f.footer),
            rows_of(last, height - f.footer, f.footer));
  // Below the shadow the first frame left, the content columns are the page's rows.
  for (uint32_t y = f.header + f.shadow; y < stitched.height - f.footer; ++y) {
    ASSERT_EQ(std::memcmp(px(stitched, content_x, y),
                          page.pixels.data() + size_t{y - f.header} * content_width * 4,
                          size_t{content_width} * 4),
              0)
        << "row " << y << " of the page";
  }
}

TEST(SearchTest, SmallColourNoiseInTheSharedRows) {
  // A screen drawn again: rows of the new frame a little off in colour, every other row
  // or all of them.
  struct Case {
    uint32_t every;
    int shift;
    bm::Result<uint32_t> want;
  };
  const Case cases[] = {{2, 12, 60u}, {2, -12, 60u}, {2, 13, bm::fail(unreliable)},
                        {1, 12, 60u}, {1, -12, 60u}, {1, 13, bm::fail(unreliable)}};
  for (auto [every, shift, want] : cases) {
    auto grabs = grabs_of(noise(64, 260, 7, 200), 200, 60);
    for (uint32_t y = 0; y < 200; y += every) {
      for (uint32_t x = 0; x < 64; ++x) {
        uint8_t* p = px(grabs.next, x, y);
        p[x % 3] = static_cast<uint8_t>(std::clamp(p[x % 3] + shift, 0, 255));
      }
    }
    EXPECT_EQ(sc::find_scroll_offset(grabs.previous, grabs.next), want)
        << "every " << every << " shift " << shift;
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
  RgbaBitmap stitched = frame;
  EXPECT_THROW((void)sc::stitch_scroll_frame(stitched, noise(17, 32, 1), {8, 0}),
               std::invalid_argument);
  EXPECT_THROW((void)sc::stitch_scroll_frame(stitched, noise(16, 33, 1), {8, 0}),
               std::invalid_argument);
  EXPECT_THROW((void)sc::stitch_scroll_frame(stitched, frame, {20, 13}), std::invalid_argument);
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
  EXPECT_EQ(sc::stitch_scroll_frame(refused, frame, {85, 0}).error(), limit);
  EXPECT_EQ(refused, stitched);
  RgbaBitmap at_limit = stitched;
  ASSERT_TRUE(sc::stitch_scroll_frame(at_limit, frame, {84, 0}).has_value());
  EXPECT_EQ(at_limit.height, 16384u);
  EXPECT_EQ(rows_of(at_limit, 0, 16300), stitched);
  EXPECT_EQ(rows_of(at_limit, 16300, 84), rows_of(frame, 16, 84));
}

TEST(StitchTest, AppendsOnlyTheRevealedRowsAboveTheNewBand) {
  // One image grown again and again (the first stitch makes room, later ones grow in
  // place): the rows built so far stay as they were but for the last frame's bottom band,
  // which gives way to the new frame's rows from height - band - offset down.
  RgbaBitmap grown = noise(8, 40, 1);
  uint32_t seed = 2;
  const sc::ScrollPlacement placements[] = {{0, 0}, {1, 0}, {12, 5}, {25, 5}, {0, 30}, {5, 0}};
  for (auto [offset, bottom] : placements) {
    const RgbaBitmap frame = noise(8, 30, seed++);
    RgbaBitmap want = rows_of(grown, 0, grown.height - bottom);
    const RgbaBitmap tail = rows_of(frame, 30 - bottom - offset, bottom + offset);
    want.pixels.insert(want.pixels.end(), tail.pixels.begin(), tail.pixels.end());
    want.height += bottom + offset;
    ASSERT_TRUE(sc::stitch_scroll_frame(grown, frame, {offset, bottom}).has_value());
    EXPECT_EQ(grown, want) << offset << " " << bottom;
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
