// Source resolution and the frame grab with the cursor on the fake screen.
#include <gtest/gtest.h>

#include <algorithm>

#include "recording/source.hpp"
#include "recording_cursor/cursor_overlay.hpp"
#include "screen/fake/fake_screen.hpp"

namespace bm {
namespace {

using screen::CursorImage;
using screen::Display;
using screen::FakeScreen;
using screen::WindowInfo;

TEST(ResolveRecordingSource, WindowsAndDisplays) {
  FakeScreen s;
  s.set_displays({Display{5, "A", -1920, 0, 1920, 1080, false, {}},
                  Display{6, "B", 0, 0, 2560, 1440, true, {}}});
  s.set_windows({WindowInfo{11, "own", 0, 0, 100, 100, false, true},
                 WindowInfo{12, "min", 0, 0, 100, 100, true, false},
                 WindowInfo{11, "other", 10, 10, 50, 50, false, false}});
  struct Case {
    std::string mode;
    std::optional<uint32_t> id;
    std::string expect;  // "window N", "display N" or the message
  };
  const Case cases[] = {
      {"window", {}, "Choose a window before recording"},
      {"window", 11,
       "window 11"},  // the own window is passed over, the next one with that id taken
      {"window", 12, "window 12"},  // minimised windows are accepted
      {"window", 99, "The selected window is no longer available"},
      {"screen", {}, "display 6"},  // the primary, wherever the pointer is
      {"screen", 5, "display 5"},
      {"screen", 7, "Display unavailable"},   // no fallback to the primary
      {"Window", 12, "Display unavailable"},  // case-sensitive: anything else is a display
  };
  for (const Case& c : cases) {
    auto r = resolve_recording_source(s, c.mode, c.id, true);
    const std::string got = r ? (r->kind == RecordingSourceKind::Window ? "window " : "display ") +
                                    std::to_string(r->handle)
                              : r.error();
    EXPECT_EQ(got, c.expect) << c.mode;
    if (r) {
      EXPECT_TRUE(r->show_cursor);
      EXPECT_FALSE(r->region);
    }
  }
  s.fail(screen::FakeOp::windows, "No window list");
  EXPECT_EQ(resolve_recording_source(s, "window", 12, false).error(), "No window list");
  s.set_displays({Display{5, "A", 0, 0, 10, 10, false, {}}});
  EXPECT_EQ(resolve_recording_source(s, "screen", {}, false).error(), "Display unavailable");
}

CursorImage square(uint32_t size, uint32_t hx, uint32_t hy, std::array<uint8_t, 4> px) {
  CursorImage c;
  c.width = c.height = size;
  c.hotspot_x = hx;
  c.hotspot_y = hy;
  for (uint32_t i = 0; i < size * size; ++i) c.pixels.insert(c.pixels.end(), px.begin(), px.end());
  return c;
}

// Where the cursor's opaque pixels landed: top-left and extent, or none.
std::optional<std::array<int, 4>> drawn(const RgbaBitmap& f) {
  int x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
  for (uint32_t y = 0; y < f.height; ++y)
    for (uint32_t x = 0; x < f.width; ++x)
      if (f.pixels[(size_t{y} * f.width + x) * 4] == 255) {
        x0 = std::min(x0, int(x));
        y0 = std::min(y0, int(y));
        x1 = std::max(x1, int(x));
        y1 = std::max(y1, int(y));
      }
  if (x1 < 0) return std::nullopt;
  return std::array<int, 4>{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

TEST(CursorOverlay, PlacedAtPointerMinusHotspotAndClipped) {
  struct Case {
    int32_t px, py;
    uint32_t hx, hy;
    std::optional<std::array<int, 4>> at;
  };
  // Region (100, 50, 640, 480) of a display at (-1920, 0): origin (-1820, 50).
  const Case cases[] = {
      {-1800, 120, 0, 0, std::array{20, 70, 32, 32}},
      {-1800, 120, 10, 12, std::array{10, 58, 32, 32}},
      {-1830, 40, 0, 0, std::array{0, 0, 22, 22}},                  // cut at the left and top
      {-1820 + 630, 50 + 470, 0, 0, std::array{630, 470, 10, 10}},  // right and bottom
      {-1820 + 640, 100, 0, 0, std::nullopt},                       // just off the right edge
      {500, 500, 0, 0, std::nullopt},                               // another display
  };
  for (const Case& c : cases) {
    RgbaBitmap frame{640, 480, std::vector<uint8_t>(640 * 480 * 4, 0)};
    CursorImage cursor = square(32, c.hx, c.hy, {255, 255, 255, 255});
    cursor.position = {c.px, c.py};
    draw_cursor_overlay(frame, -1820, 50, cursor);
    EXPECT_EQ(drawn(frame), c.at) << c.px << "," << c.py;
  }
}

TEST(CursorOverlay, BlendsPremultipliedAndMakesTheRectOpaque) {
  RgbaBitmap frame{4, 1, {100, 100, 100, 0, 100, 100, 100, 0, 100, 100, 100, 0, 9, 9, 9, 7}};
  CursorImage c;
  c.width = 3;
  c.height = 1;
  // Transparent, half white (premultiplied 128), opaque black.
  c.pixels = {0, 0, 0, 0, 128, 128, 128, 128, 0, 0, 0, 255};
  c.position = {0, 0};
  draw_cursor_overlay(frame, 0, 0, c);
  EXPECT_EQ(frame.pixels, (std::vector<uint8_t>{100, 100, 100, 255, 178, 178, 178, 255, 0, 0, 0,
                                                255, 9, 9, 9, 7}));

  // A grab in the server's layout (B, G, R, unused), rows padded: the
  // cursor's red lands in the third byte, the padding stays untouched.
  std::vector<uint8_t> bgrx = {10, 20, 30, 0, 10, 20, 30, 0, 77, 77};
  CursorImage red;
  red.width = 1;
  red.height = 1;
  red.pixels = {200, 0, 0, 255};
  red.position = {1, 0};
  draw_cursor_overlay(MutablePixelView{bgrx.data(), 10, 2, 1, PixelOrder::Bgrx}, 0, 0, red);
  EXPECT_EQ(bgrx, (std::vector<uint8_t>{10, 20, 30, 0, 0, 0, 200, 255, 77, 77}));
}

TEST(CaptureRecordingFrame, WindowsDisplaysAndRegions) {
  FakeScreen s;
  s.set_displays({Display{1, "A", -1920, 0, 1920, 1080, true, {}}});
  s.set_windows({WindowInfo{7, "w", -1900, 10, 300, 200, false, false},
                 WindowInfo{8, "m", -1900, 10, 300, 200, true, false}});
  s.set_pointer({-1800, 120});
  s.set_cursor(square(16, 0, 0, {255, 255, 255, 255}));
  RecordingFrame frame;
  ASSERT_TRUE(capture_recording_frame(s, {RecordingSourceKind::Window, 7, {}, false}, frame));
  EXPECT_EQ(frame.view().width, 300u);
  ASSERT_TRUE(capture_recording_frame(
      s, {RecordingSourceKind::Display, 1, screen::Region{100, 50, 640, 480}, true}, frame));
  const RgbaBitmap& rgba = frame.to_rgba();
  EXPECT_EQ(rgba.width, 640u);
  EXPECT_EQ(rgba.pixels[(70 * 640 + 20) * 4 + 1], 255);  // the white cursor at (20, 70)
  EXPECT_EQ(rgba.pixels[(70 * 640 + 20) * 4 + 3], 255);

  // A minimised window fails rather than showing what lies beneath it.
  EXPECT_EQ(capture_recording_frame(s, {RecordingSourceKind::Window, 8, {}, false}, frame).error(),
            "Window capture failed: The window is not on screen");
  EXPECT_EQ(capture_recording_frame(s, {RecordingSourceKind::Window, 9, {}, false}, frame).error(),
            "Window 9 does not exist");  // position failures carry no prefix
  s.fail(screen::FakeOp::grab, "Get RGBA data failed");
  EXPECT_EQ(capture_recording_frame(s, {RecordingSourceKind::Window, 7, {}, false}, frame).error(),
            "Window capture failed: Get RGBA data failed");
  EXPECT_EQ(capture_recording_frame(s, {RecordingSourceKind::Display, 1, {}, false}, frame).error(),
            "Get RGBA data failed");
  s.clear_failure(screen::FakeOp::grab);
  EXPECT_EQ(
      capture_recording_frame(
          s, {RecordingSourceKind::Display, 1, screen::Region{1500, 50, 640, 480}, false}, frame)
          .error(),
      "Invalid capture region: Region (1500, 50, 640, 480) is outside monitor size (1920, 1080)");
  // No cursor image: the frame as grabbed, no error.
  s.fail(screen::FakeOp::cursor_image, "no XFixes");
  EXPECT_TRUE(capture_recording_frame(s, {RecordingSourceKind::Display, 1, {}, true}, frame));
}

// A display moved or resized during a recording: the very next frame is
// grabbed where the display now is, at its new size, and a region follows its
// display; a display that went away fails that frame with the screen's text.
TEST(CaptureRecordingFrame, AMovedOrResizedDisplayIsFollowedFromTheNextFrame) {
  struct Step {
    Display display;
    std::optional<screen::Region> region;
    std::string grab;   // the area grabbed for the frame
    int32_t pattern_x;  // where the frame's top-left pixel is on the display
  };
  const Step steps[] = {
      {Display{1, "A", 0, 0, 1920, 1080, true, {}}, {}, "grab 0 0 1920 1080", 0},
      {Display{1, "A", -1920, 0, 1920, 1080, true, {}}, {}, "grab -1920 0 1920 1080", 0},
      {Display{1, "A", -1920, 0, 1280, 720, true, {}}, {}, "grab -1920 0 1280 720", 0},
      {Display{1, "A", 2560, 200, 1280, 720, true, {}}, {}, "grab 2560 200 1280 720", 0},
      {Display{1, "A", 0, 0, 1920, 1080, true, {}}, screen::Region{100, 50, 64, 32},
       "grab 100 50 64 32", 100},
      {Display{1, "A", 1920, 0, 1920, 1080, true, {}}, screen::Region{100, 50, 64, 32},
       "grab 2020 50 64 32", 100},
  };
  for (bool with_region : {false, true}) {
    FakeScreen s;
    std::optional<ScreenFrameSource> source;
    RecordingFrame frame;
    for (const Step& step : steps) {
      if (step.region.has_value() != with_region) continue;
      s.set_displays({step.display});
      if (!source) {
        source.emplace(s, RecordingSource{RecordingSourceKind::Display, 1, step.region, false});
        // A few frames at the first place, as a recording has before anything moves.
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(source->capture_recording_frame(frame));
      }
      s.clear_calls();
      ASSERT_TRUE(source->capture_recording_frame(frame)) << step.grab;
      EXPECT_EQ(s.calls().back(), step.grab);
      const RgbaBitmap& rgba = frame.to_rgba();
      const uint32_t want_width = step.region ? step.region->width : step.display.width;
      EXPECT_EQ(rgba.width, want_width) << step.grab;
      EXPECT_TRUE(std::equal(
          rgba.pixels.begin(), rgba.pixels.begin() + 4,
          FakeScreen::pattern_pixel(1, step.pattern_x, step.region ? step.region->y : 0).begin()))
          << step.grab;
    }
  }

  FakeScreen s;
  ScreenFrameSource source(s, {RecordingSourceKind::Display, 1, {}, false});
  RecordingFrame frame;
  ASSERT_TRUE(source.capture_recording_frame(frame));
  s.set_displays({Display{2, "B", 0, 0, 1920, 1080, true, {}}});
  auto gone = source.capture_recording_frame(frame);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Display 1 is not connected");
}

}  // namespace
}  // namespace bm
