/*
 * Plays a screen from state held in memory, so that callers of the Screen interface can be tested
 * without a display server. Setters replace parts of that state, and the queries and grabs read
 * it, all under one mutex. Each query or grab first passes through enter(), which logs the call
 * and decides whether a scripted failure is due. A grab is composed in layers: black, then each
 * display's pattern and bitmap, then the windows from the rearmost to the front.
 */
#include "screen/fake/fake_screen.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace bm::screen {

namespace {

// Rows are packed without padding, so the stride is width * 4. Nothing is checked here: x and y
// must lie inside the image, which callers ensure by clipping first.
uint8_t* pixel_at(RgbaBitmap& image, uint32_t x, uint32_t y) {
  return image.pixels.data() + (size_t{y} * image.width + x) * 4;
}

// Copies the part of `source` (placed with its top-left at `origin`) that lies
// within `clip` into `out`, which shows `area`.
void paint(RgbaBitmap& out, const Rect& area, const RgbaBitmap& source, Point origin,
           const Rect& clip) {
  Rect placed{origin.x, origin.y, source.width, source.height};
  // Everything copied lies in the source, the clip and the grabbed area at once. For a 50 x 30
  // source at (-10, 20), a clip of the same rectangle and an area of 100 x 100 at (0, 0), the part
  // is 40 x 30 at (0, 20); copying starts at source pixel (10, 0) and lands at output pixel (0,
  // 20).
  Rect part = intersect(intersect(placed, clip), area);
  for (uint32_t row = 0; row < part.height; ++row) {
    // The difference of two 32-bit coordinates can exceed 32 bits, so it is taken in 64. It cannot
    // be negative, because the part lies within both rectangles.
    auto sx = static_cast<uint32_t>(int64_t{part.x} - origin.x);
    auto sy = static_cast<uint32_t>(int64_t{part.y} - origin.y + row);
    auto dx = static_cast<uint32_t>(int64_t{part.x} - area.x);
    auto dy = static_cast<uint32_t>(int64_t{part.y} - area.y + row);
    std::memcpy(pixel_at(out, dx, dy), source.pixels.data() + (size_t{sy} * source.width + sx) * 4,
                size_t{part.width} * 4);
  }
}

void paint_pattern(RgbaBitmap& out, const Rect& area, const Display& display) {
  Rect part = intersect(area, display.bounds());
  for (uint32_t row = 0; row < part.height; ++row) {
    // The pattern is addressed relative to the display, so a given spot of a display has the same
    // colour wherever the display sits and wherever the grab begins.
    auto ly = static_cast<uint32_t>(int64_t{part.y} - display.y + row);
    auto lx = static_cast<uint32_t>(int64_t{part.x} - display.x);
    uint8_t* d = pixel_at(out, static_cast<uint32_t>(int64_t{part.x} - area.x),
                          static_cast<uint32_t>(int64_t{part.y} - area.y + row));
    for (uint32_t col = 0; col < part.width; ++col, d += 4) {
      auto p = FakeScreen::pattern_pixel(display.id, lx + col, ly);
      std::memcpy(d, p.data(), 4);
    }
  }
}

}  // namespace

FakeScreen::FakeScreen() {
  displays_.push_back(Display{.id = 1,
                              .name = "Fake Display",
                              .x = 0,
                              .y = 0,
                              .width = 1920,
                              .height = 1080,
                              .primary = true,
                              .work_area = {0, 0, 1920, 1040}});
  cursor_.width = cursor_.height = 16;
  cursor_.pixels.assign(16 * 16 * 4, 255);
}

// Bitmaps are kept apart, by id: one given to a display that leaves the list stays stored and
// shows again if that id returns.
void FakeScreen::set_displays(std::vector<Display> displays) {
  std::lock_guard lock(mutex_);
  displays_ = std::move(displays);
}

void FakeScreen::set_windows(std::vector<WindowInfo> windows) {
  std::lock_guard lock(mutex_);
  windows_ = std::move(windows);
}

void FakeScreen::set_active_window(std::optional<uint32_t> window_id) {
  std::lock_guard lock(mutex_);
  active_window_ = window_id;
}

void FakeScreen::set_pointer(Point pointer) {
  std::lock_guard lock(mutex_);
  pointer_ = pointer;
}

void FakeScreen::set_cursor(CursorImage cursor) {
  std::lock_guard lock(mutex_);
  cursor_ = std::move(cursor);
}

void FakeScreen::set_display_pixels(uint32_t display_id, RgbaBitmap pixels) {
  std::lock_guard lock(mutex_);
  display_pixels_[display_id] = std::move(pixels);
}

// The window need not be listed yet; the id is looked up at each grab.
void FakeScreen::set_window_pixels(uint32_t window_id, RgbaBitmap pixels) {
  std::lock_guard lock(mutex_);
  window_pixels_[window_id] = std::move(pixels);
}

// A second script for the same operation replaces the first, its remaining count included.
void FakeScreen::fail(FakeOp op, std::string message, uint32_t after) {
  std::lock_guard lock(mutex_);
  failures_[op] = Failure{std::move(message), after};
}

void FakeScreen::clear_failure(FakeOp op) {
  std::lock_guard lock(mutex_);
  failures_.erase(op);
}

std::vector<std::string> FakeScreen::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeScreen::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

// For display 1 at (1000, 600): R is 1000 mod 256 = 232, G is 600 mod 256 = 88, and B is (3 * 16 ^
// 2) ^ 37 = 50 ^ 37 = 23. Up to 4095 in each direction the high parts of x and y fill separate
// halves of the byte, so no two positions on one display share a colour.
std::array<uint8_t, 4> FakeScreen::pattern_pixel(uint32_t display_id, uint32_t x, uint32_t y) {
  auto high = static_cast<uint8_t>(((x >> 8) << 4) ^ (y >> 8));
  return {static_cast<uint8_t>(x), static_cast<uint8_t>(y),
          static_cast<uint8_t>(high ^ (display_id * 37)), 255};
}

// The caller must hold mutex_, which is not recursive, so it is not taken here. The call is logged
// before the failure is looked up, so failed calls appear in the log too.
std::optional<std::string> FakeScreen::enter(FakeOp op, std::string call) {
  calls_.push_back(std::move(call));
  auto it = failures_.find(op);
  if (it == failures_.end()) return std::nullopt;
  // With after = 2, two calls count it down to 0 and pass, and the third gets the message. The
  // entry then stays at 0, so later calls fail as well.
  if (it->second.after > 0) {
    --it->second.after;
    return std::nullopt;
  }
  return it->second.message;
}

Result<std::vector<Display>> FakeScreen::displays() {
  std::lock_guard lock(mutex_);
  // The namespace must be written out: inside the class a plain fail would find the member that
  // scripts failures.
  if (auto failure = enter(FakeOp::displays, "displays")) return bm::fail(*failure);
  return displays_;
}

Result<Rect> FakeScreen::display_bounds(uint32_t display_id) {
  std::lock_guard lock(mutex_);
  if (auto failure = enter(FakeOp::display_bounds, fmt::format("display_bounds {}", display_id))) {
    return bm::fail(*failure);
  }
  for (const Display& d : displays_) {
    if (d.id == display_id) return d.bounds();
  }
  return bm::fail(fmt::format("Display {} is not connected", display_id));
}

Result<std::vector<WindowInfo>> FakeScreen::windows() {
  std::lock_guard lock(mutex_);
  if (auto failure = enter(FakeOp::windows, "windows")) return bm::fail(*failure);
  return windows_;
}

Result<std::optional<uint32_t>> FakeScreen::active_window() {
  std::lock_guard lock(mutex_);
  if (auto failure = enter(FakeOp::active_window, "active_window")) return bm::fail(*failure);
  return active_window_;
}

Result<Rect> FakeScreen::window_bounds(uint32_t window_id) {
  std::lock_guard lock(mutex_);
  if (auto failure = enter(FakeOp::window_bounds, fmt::format("window_bounds {}", window_id))) {
    return bm::fail(*failure);
  }
  for (const WindowInfo& w : windows_) {
    if (w.id == window_id) return w.bounds();
  }
  return bm::fail(fmt::format("Window {} does not exist", window_id));
}

Result<bool> FakeScreen::window_on_screen(uint32_t window_id) {
  std::lock_guard lock(mutex_);
  if (auto failure =
          enter(FakeOp::window_on_screen, fmt::format("window_on_screen {}", window_id))) {
    return bm::fail(*failure);
  }
  for (const WindowInfo& w : windows_) {
    if (w.id == window_id) return !w.minimized;
  }
  return bm::fail(fmt::format("Window {} does not exist", window_id));
}

Result<Point> FakeScreen::pointer() {
  std::lock_guard lock(mutex_);
  if (auto failure = enter(FakeOp::pointer, "pointer")) return bm::fail(*failure);
  return pointer_;
}

Result<CursorImage> FakeScreen::cursor_image() {
  std::lock_guard lock(mutex_);
  if (auto failure = enter(FakeOp::cursor_image, "cursor_image")) return bm::fail(*failure);
  // Shape and pointer are read under one lock, so the position belongs to the same moment as the
  // image.
  CursorImage cursor = cursor_;
  cursor.position = pointer_;
  return cursor;
}

Status FakeScreen::grab_pixels(const Rect& area, RgbaBitmap& out) {
  std::lock_guard lock(mutex_);
  // A scripted failure returns before `out` is touched, so the caller's earlier image survives it.
  if (auto failure = enter(
          FakeOp::grab, fmt::format("grab {} {} {} {}", area.x, area.y, area.width, area.height))) {
    return bm::fail(*failure);
  }
  out.width = area.width;
  out.height = area.height;
  // A reused buffer keeps its old pixels here, so each pixel has to be written below, either by
  // the black fill or by a display's pattern.
  out.pixels.resize(size_t{area.width} * area.height * 4);
  // Black shows only where no display is; skipped when one display covers all.
  bool covered = std::ranges::any_of(
      displays_, [&](const Display& d) { return intersect(area, d.bounds()) == area; });
  // An area that spans two adjoining displays is covered by neither alone, so it is filled black
  // first and then painted over; that costs time but not correctness.
  for (size_t i = 0; !covered && i < out.pixels.size(); i += 4) {
    const uint8_t black[4] = {0, 0, 0, 255};
    std::memcpy(out.pixels.data() + i, black, 4);
  }
  for (const Display& d : displays_) {
    // The pattern goes under the bitmap, so a bitmap smaller than its display leaves the pattern
    // visible around it. Where displays overlap, the later one in the list wins.
    paint_pattern(out, area, d);
    if (auto it = display_pixels_.find(d.id); it != display_pixels_.end()) {
      paint(out, area, it->second, {d.x, d.y}, d.bounds());
    }
  }
  // The list runs front to back, so walking it in reverse lets front windows overwrite those
  // behind them.
  for (auto w = windows_.rbegin(); w != windows_.rend(); ++w) {
    auto it = window_pixels_.find(w->id);
    // A window without a bitmap leaves no trace in the image: what lies beneath it shows.
    if (w->minimized || it == window_pixels_.end()) continue;
    paint(out, area, it->second, {w->x, w->y}, w->bounds());
  }
  return {};
}

}  // namespace bm::screen
