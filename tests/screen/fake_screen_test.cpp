/*
 * Pins down how the scripted screen composes grabs, refuses bad requests, injects failures and
 * logs calls, so that tests built on it can rely on its answers. The fixture gives each test a
 * fresh screen with two displays. Tests then set windows, pixels or failures and compare the
 * results with pattern_pixel, which computes the colour expected at a position on a display.
 * Geometry helpers that need no screen are tested at the end.
 */
#include "screen/fake/fake_screen.hpp"

#include <gtest/gtest.h>

#include <array>

namespace bm::screen {
namespace {

// Rows are packed without padding. The offset is computed in size_t so that a large image can't
// overflow 32 bits.
std::array<uint8_t, 4> pixel(const RgbaBitmap& image, uint32_t x, uint32_t y) {
  const uint8_t* p = image.pixels.data() + (size_t{y} * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

RgbaBitmap solid(uint32_t width, uint32_t height, std::array<uint8_t, 4> rgba) {
  RgbaBitmap image{width, height, {}};
  for (uint64_t i = 0; i < image.pixel_count(); ++i) {
    image.pixels.insert(image.pixels.end(), rgba.begin(), rgba.end());
  }
  return image;
}

constexpr std::array<uint8_t, 4> kBlack = {0, 0, 0, 255};
constexpr std::array<uint8_t, 4> kRed = {255, 0, 0, 255};
constexpr std::array<uint8_t, 4> kBlue = {0, 0, 255, 255};

// Display 7 at (-100, 0) 100 x 50 and display 9 at (10, 0) 100 x 50: a gap
// from x 0 to 9 that belongs to no display.
class FakeScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    screen.set_displays({
        Display{.id = 7, .name = "Left", .x = -100, .y = 0, .width = 100, .height = 50},
        Display{
            .id = 9, .name = "Right", .x = 10, .y = 0, .width = 100, .height = 50, .primary = true},
    });
  }
  FakeScreen screen;
};

TEST_F(FakeScreenTest, GrabShowsEachDisplaysPatternAndBlackBetween) {
  // The area covers x -2 to 11. Columns 0 and 1 are display 7's last two, 98 and 99; columns 2 to
  // 11 fall in the gap; column 12 is x 10, where display 9 begins.
  auto image = screen.grab({-2, 10, 14, 2});
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->width, 14u);
  ASSERT_EQ(image->height, 2u);
  EXPECT_EQ(pixel(*image, 0, 0), FakeScreen::pattern_pixel(7, 98, 10));
  EXPECT_EQ(pixel(*image, 1, 1), FakeScreen::pattern_pixel(7, 99, 11));
  EXPECT_EQ(pixel(*image, 2, 0), kBlack);
  EXPECT_EQ(pixel(*image, 11, 0), kBlack);
  EXPECT_EQ(pixel(*image, 12, 0), FakeScreen::pattern_pixel(9, 0, 10));
  EXPECT_EQ(pixel(*image, 13, 1), FakeScreen::pattern_pixel(9, 1, 11));
}

TEST_F(FakeScreenTest, PatternTellsDisplaysAndFarApartPositionsApart) {
  EXPECT_NE(FakeScreen::pattern_pixel(7, 5, 5), FakeScreen::pattern_pixel(9, 5, 5));
  // 261 is 5 + 256, so a pattern that merely cut coordinates to 8 bits would repeat here.
  EXPECT_NE(FakeScreen::pattern_pixel(7, 5, 5), FakeScreen::pattern_pixel(7, 261, 5));
  EXPECT_NE(FakeScreen::pattern_pixel(7, 5, 5), FakeScreen::pattern_pixel(7, 5, 261));
}

TEST_F(FakeScreenTest, InjectedPixelsAndFrontWindowsCoverThePattern) {
  screen.set_display_pixels(9, solid(2, 2, kBlue));  // smaller than the display
  screen.set_windows({
      WindowInfo{.id = 1, .x = 20, .y = 0, .width = 4, .height = 4},
      WindowInfo{.id = 2, .x = 18, .y = 0, .width = 4, .height = 4},
      WindowInfo{.id = 3, .x = 10, .y = 0, .width = 4, .height = 4, .minimized = true},
  });
  screen.set_window_pixels(1, solid(4, 4, kRed));
  screen.set_window_pixels(2, solid(4, 4, kBlack));
  screen.set_window_pixels(3, solid(4, 4, kRed));

  // The list runs front to back, so window 1 (x 20 to 23) covers window 2 (x 18 to 21) where they
  // meet. The grab starts at x 10, so column 8 is x 18, column 10 is x 20 and column 14 is x 24.
  // Window 3 also starts at x 10 but is minimised, so column 0 shows the display's blue.
  auto image = screen.grab({10, 0, 16, 1});
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(pixel(*image, 0, 0), kBlue);                                 // display bitmap
  EXPECT_EQ(pixel(*image, 2, 0), FakeScreen::pattern_pixel(9, 2, 0));    // beyond it
  EXPECT_EQ(pixel(*image, 8, 0), kBlack);                                // window 2 alone
  EXPECT_EQ(pixel(*image, 10, 0), kRed);                                 // 1 over 2
  EXPECT_EQ(pixel(*image, 14, 0), FakeScreen::pattern_pixel(9, 14, 0));  // past window 1

  auto window = screen.grab_window(1);
  ASSERT_TRUE(window) << window.error();
  EXPECT_EQ(*window, solid(4, 4, kRed));
}

TEST_F(FakeScreenTest, DisplayGrabWithARegionStartsAtTheDisplaysCorner) {
  auto whole = screen.grab_display(7);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->width, 100u);
  EXPECT_EQ(whole->height, 50u);

  // The region counts from the display's own corner. The log below has the desktop position: -100
  // + 30 = -70.
  auto part = screen.grab_display(7, Region{30, 20, 5, 4});
  ASSERT_TRUE(part) << part.error();
  EXPECT_EQ(part->width, 5u);
  EXPECT_EQ(pixel(*part, 0, 0), FakeScreen::pattern_pixel(7, 30, 20));
  EXPECT_EQ(pixel(*part, 4, 3), FakeScreen::pattern_pixel(7, 34, 23));
  EXPECT_EQ(screen.calls().back(), "grab -70 20 5 4");
}

TEST_F(FakeScreenTest, RegionsThatDoNotFitTheDisplayAreRefused) {
  struct Case {
    Region region;
    bool fits;
  };
  // Columns 1 to 100 need a width of 101, one more than there is. In 32 bits 4294967295 + 2 would
  // come out as 1 and seem to fit.
  const Case cases[] = {
      {{0, 0, 100, 50}, true},  // ends exactly at the edges
      {{99, 49, 1, 1}, true},          {{1, 0, 100, 50}, false}, {{0, 1, 100, 50}, false},
      {{0xFFFFFFFFu, 0, 2, 2}, false},  // the sum would wrap in 32 bits
      {{0, 0xFFFFFFFFu, 2, 2}, false},
  };
  for (const Case& c : cases) {
    const Region& r = c.region;
    auto image = screen.grab_display(9, r);
    EXPECT_EQ(image.has_value(), c.fits) << r.x << " " << r.y;
    if (!c.fits) {
      EXPECT_EQ(image.error(), "Invalid capture region: Region (" + std::to_string(r.x) + ", " +
                                   std::to_string(r.y) + ", " + std::to_string(r.width) + ", " +
                                   std::to_string(r.height) +
                                   ") is outside monitor size (100, 50)");
    }
  }
  EXPECT_EQ(screen.grab_display(8).error(), "Display 8 is not connected");
}

TEST_F(FakeScreenTest, EmptyAndHugeAreasAreRefusedBeforeAnyGrab) {
  EXPECT_EQ(screen.grab({0, 0, 0, 10}).error(), "Capture area 0 x 10 is empty");
  // The limit is 16384 * 16384 = 268435456 pixels, which one more column exceeds. Both refusals
  // come before the call is logged, so the log stays empty.
  EXPECT_EQ(screen.grab({0, 0, 16385, 16384}).error(),
            "Capture area 16385 x 16384 is larger than 268435456 pixels");
  EXPECT_TRUE(screen.calls().empty());
}

TEST_F(FakeScreenTest, GrabIntoReusesTheCallersBuffer) {
  RgbaBitmap frame;
  ASSERT_TRUE(screen.grab_display_into(9, std::nullopt, frame));
  // The first grab sizes the buffer for the whole display. The smaller second one must shrink it
  // to 400 bytes in place, so the address is compared.
  const uint8_t* storage = frame.pixels.data();
  ASSERT_TRUE(screen.grab_display_into(9, Region{0, 0, 10, 10}, frame));
  EXPECT_EQ(frame.pixels.data(), storage);
  EXPECT_EQ(frame.pixels.size(), 10u * 10 * 4);
}

TEST_F(FakeScreenTest, ScriptedFailuresStartAfterTheGivenNumberOfCalls) {
  // The first two calls succeed and later ones fail until the failure is cleared. grab_display
  // asks for the bounds itself, so it uses up the second call and the next grab_display fails.
  screen.fail(FakeOp::display_bounds, "gone", 2);
  EXPECT_TRUE(screen.display_bounds(9));
  EXPECT_TRUE(screen.grab_display(9));
  EXPECT_EQ(screen.grab_display(9).error(), "gone");
  EXPECT_EQ(screen.display_bounds(9).error(), "gone");
  screen.clear_failure(FakeOp::display_bounds);
  EXPECT_TRUE(screen.display_bounds(9));

  screen.fail(FakeOp::grab, "no pixels");
  // The window is looked up before the grab, so an unknown id is reported even while a grab
  // failure is scripted. Once window 1 exists the scripted text comes through.
  EXPECT_EQ(screen.grab_window(1).error(), "Window 1 does not exist");
  screen.set_windows({WindowInfo{.id = 1, .x = 10, .width = 2, .height = 2}});
  EXPECT_EQ(screen.grab_window(1).error(), "no pixels");
  screen.fail(FakeOp::windows, "no list");
  EXPECT_EQ(screen.windows().error(), "no list");
}

TEST_F(FakeScreenTest, CallsAreRecordedInOrder) {
  screen.set_pointer({3, 4});
  screen.set_active_window(42);
  ASSERT_TRUE(screen.displays());
  ASSERT_EQ(screen.active_window().value(), std::optional<uint32_t>(42));
  auto cursor = screen.cursor_image();
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->position, (Point{3, 4}));
  ASSERT_TRUE(screen.grab_display(9, Region{1, 2, 3, 4}));
  // The setters leave no entry, and one grab_display leaves two: the bounds query and the grab,
  // with x moved from 1 to 10 + 1 = 11.
  EXPECT_EQ(screen.calls(), (std::vector<std::string>{"displays", "active_window", "cursor_image",
                                                      "display_bounds 9", "grab 11 2 3 4"}));
  screen.clear_calls();
  EXPECT_TRUE(screen.calls().empty());
}

TEST(ScreenGeometry, DisplayAtTakesLeftAndTopEdgesOnly) {
  std::vector<Display> displays = {
      Display{.id = 1, .x = -1920, .y = 0, .width = 1920, .height = 1080},
      Display{.id = 2, .x = 0, .y = 0, .width = 1920, .height = 1080},
  };
  struct Case {
    Point p;
    uint32_t id;  // 0: none
  };
  // Right and bottom edges are exclusive: x -1 is still on display 1 and x 0 is already on display
  // 2, so neighbours never both claim a point.
  const Case cases[] = {
      {{-1920, 0}, 1}, {{-1, 1079}, 1}, {{0, 0}, 2},     {{1919, 1079}, 2},
      {{1920, 0}, 0},  {{0, 1080}, 0},  {{-1921, 0}, 0}, {{0, -1}, 0},
  };
  for (const Case& c : cases) {
    const Display* d = display_at(displays, c.p);
    EXPECT_EQ(d ? d->id : 0, c.id) << c.p.x << "," << c.p.y;
  }
}

TEST(ScreenGeometry, IntersectClipsAndTellsDisjointRectangles) {
  // The second rectangle spans y -5 to 5, which leaves rows 0 to 4. Rectangles that merely touch,
  // as on the next line at x 10, give the all-zero Rect.
  EXPECT_EQ(intersect({0, 0, 10, 10}, {5, -5, 10, 10}), (Rect{5, 0, 5, 5}));
  EXPECT_EQ(intersect({0, 0, 10, 10}, {10, 0, 5, 5}), Rect{});
  EXPECT_EQ(intersect({-5, -5, 3, 3}, {0, 0, 5, 5}), Rect{});
  // The first right edge is 2147483000 + 4000000000 = 6147483000, beyond 32 bits, so the edges
  // have to be added in a wider type.
  EXPECT_EQ(intersect({2147483000, 0, 4000000000u, 1}, {2147483500, 0, 100, 1}),
            (Rect{2147483500, 0, 100, 1}));
}

}  // namespace
}  // namespace bm::screen
