#pragma once
// FakeScreen: a scripted screen for tests and the page driver. Displays,
// windows, the active window, the pointer and the cursor are set by the test;
// every operation can be made to fail, and every call is recorded.
//
// Pixels: each display shows a fixed pattern (pattern_pixel) unless a bitmap
// was given for it; windows with a bitmap are painted over the displays, back
// to front, at their frame bounds. Outside every display the screen is black.
#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "screen/screen.hpp"

namespace bm::screen {

enum class FakeOp {
  displays,
  display_bounds,
  windows,
  active_window,
  window_bounds,
  window_on_screen,
  pointer,
  cursor_image,
  grab,
};

class FakeScreen final : public Screen {
 public:
  // Starts with display 1, "Fake Display", 1920 x 1080 at (0, 0), primary, with
  // a work area 1920 x 1040; no windows; the pointer at (0, 0); a 16 x 16
  // opaque white cursor with its hotspot at (0, 0).
  FakeScreen();

  void set_displays(std::vector<Display> displays);
  void set_windows(std::vector<WindowInfo> windows);  // front to back
  void set_active_window(std::optional<uint32_t> window_id);
  void set_pointer(Point pointer);
  // Shape and hotspot; the position is always the pointer's.
  void set_cursor(CursorImage cursor);
  // Pixels shown by a display (from its top-left corner) or a window (from its
  // frame's top-left corner) in place of the pattern.
  void set_display_pixels(uint32_t display_id, RgbaBitmap pixels);
  void set_window_pixels(uint32_t window_id, RgbaBitmap pixels);

  // `op` succeeds `after` more times, then fails with `message` until cleared.
  void fail(FakeOp op, std::string message, uint32_t after = 0);
  void clear_failure(FakeOp op);

  // One line per call: "displays", "display_bounds 1", "windows",
  // "active_window", "window_bounds 7", "window_on_screen 7", "pointer", "cursor_image",
  // "grab 0 0 1920 1080" (x y width height of the grabbed area).
  std::vector<std::string> calls() const;
  void clear_calls();

  // R = x, G = y (low bytes), B mixes the high bytes with the display id; A 255.
  static std::array<uint8_t, 4> pattern_pixel(uint32_t display_id, uint32_t x, uint32_t y);

  Result<std::vector<Display>> displays() override;
  Result<Rect> display_bounds(uint32_t display_id) override;
  Result<std::vector<WindowInfo>> windows() override;
  Result<std::optional<uint32_t>> active_window() override;
  Result<Rect> window_bounds(uint32_t window_id) override;
  // A listed window is on screen unless it is minimised.
  Result<bool> window_on_screen(uint32_t window_id) override;
  Result<Point> pointer() override;
  Result<CursorImage> cursor_image() override;

 protected:
  Status grab_pixels(const Rect& area, RgbaBitmap& out) override;

 private:
  struct Failure {
    std::string message;
    uint32_t after = 0;
  };

  // Records the call; the scripted failure of `op`, if it is due.
  std::optional<std::string> enter(FakeOp op, std::string call);

  mutable std::mutex mutex_;
  std::vector<Display> displays_;
  std::vector<WindowInfo> windows_;
  std::optional<uint32_t> active_window_;
  Point pointer_;
  CursorImage cursor_;
  std::map<uint32_t, RgbaBitmap> display_pixels_;
  std::map<uint32_t, RgbaBitmap> window_pixels_;
  std::map<FakeOp, Failure> failures_;
  std::vector<std::string> calls_;
};

}  // namespace bm::screen
