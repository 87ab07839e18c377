#pragma once
// The screen as capture and recording see it: displays, the top-level windows,
// the pointer and cursor image, and pixel grabs.
//
// Two implementations: screen/x11 (Xlib, XRandR, XShm, XFixes) and screen/fake
// (scripted, in memory). All coordinates are physical pixels of the virtual
// screen (the X root window). Every method may be called from any thread;
// implementations serialise their calls.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bitmap.hpp"
#include "core/geometry.hpp"
#include "core/result.hpp"

namespace bm::screen {

using bm::intersect;
using bm::Point;
using bm::Rect;

// A rectangle relative to a display's top-left corner.
struct Region {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const Region&) const = default;
};

struct Display {
  uint32_t id = 0;  // stable while the display server runs
  std::string name{};
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool primary = false;  // exactly one display of a list is primary
  Rect work_area{};      // the display without panels and docks

  Rect bounds() const { return {x, y, width, height}; }
  bool operator==(const Display&) const = default;
};

struct WindowInfo {
  uint32_t id = 0;
  std::string title{};  // exactly as read, invalid UTF-8 replaced by U+FFFD
  int32_t x = 0;        // frame bounds: the window with its decorations
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool minimized = false;
  bool own_process = false;  // a window of this program; callers skip these

  Rect bounds() const { return {x, y, width, height}; }
  bool operator==(const WindowInfo&) const = default;
};

struct CursorImage {
  Point position{};  // where the hotspot is now
  uint32_t hotspot_x = 0;
  uint32_t hotspot_y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels{};  // width * height * 4: R, G, B, A, alpha premultiplied
  bool operator==(const CursorImage&) const = default;
};

// A grab in the X server's own pixel layout (B, G, R and an unused byte), for
// recording: converting straight from it saves a pass over every frame. The
// view points into the screen's buffer where it can hand that out without a
// copy, else into `owned`.
//
// A user that draws into the view (the recording's cursor) says which rows in
// `drawn_top`..`drawn_bottom`: the next grab into the same buffer, which may
// read only what changed on the screen, reads those rows afresh.
struct BgrxFrame {
  MutablePixelView view{};  // order Bgrx
  std::vector<uint8_t> owned{};
  uint32_t drawn_top = 0;
  uint32_t drawn_bottom = 0;  // exclusive; equal to drawn_top when nothing was drawn
};

// A grab larger than this is refused before any memory is taken: 16384 x 16384,
// beyond every real display, so an absurd window size cannot exhaust memory.
inline constexpr uint64_t kMaxGrabPixels = uint64_t{1} << 28;

class Screen {
 public:
  virtual ~Screen() = default;

  // Every display in the system's order.
  virtual Result<std::vector<Display>> displays() = 0;
  // Position and size of one display; cheaper than displays() (no names).
  virtual Result<Rect> display_bounds(uint32_t display_id) = 0;
  // Top-level windows that can be grabbed, front to back, minimised ones and
  // this program's own included (flagged).
  virtual Result<std::vector<WindowInfo>> windows() = 0;
  // The focused top-level window; absent when there is none (or no window manager).
  virtual Result<std::optional<uint32_t>> active_window() = 0;
  // Frame bounds of one window.
  virtual Result<Rect> window_bounds(uint32_t window_id) = 0;
  // Whether the window is mapped and shown (false when minimised or on another
  // desktop): a grab of its bounds would then show what lies beneath it.
  virtual Result<bool> window_on_screen(uint32_t window_id) = 0;
  virtual Result<Point> pointer() = 0;
  virtual Result<CursorImage> cursor_image() = 0;

  // The pixels of `area` as they show on the screen, alpha 255, into `out`,
  // reusing its storage; parts outside the screen are opaque black. The image
  // never shows the mouse cursor.
  Status grab_into(const Rect& area, RgbaBitmap& out);
  Result<RgbaBitmap> grab(const Rect& area);
  // A whole display, or a region of it that must fit its current size.
  Status grab_display_into(uint32_t display_id, const std::optional<Region>& region,
                           RgbaBitmap& out);
  // The same for a display whose bounds the caller has just read.
  Status grab_display_into(const Rect& bounds, const std::optional<Region>& region,
                           RgbaBitmap& out);
  Result<RgbaBitmap> grab_display(uint32_t display_id, const std::optional<Region>& region = {});
  // The same as grab_into in the server's layout. A view into the screen's
  // buffer stays valid until the next grab_bgrx_into on this screen succeeds
  // (a failed one leaves the previous frame readable); other grabs leave it
  // alone. For one user at a time: the recording.
  Status grab_bgrx_into(const Rect& area, BgrxFrame& out);
  Status grab_display_bgrx_into(const Rect& bounds, const std::optional<Region>& region,
                                BgrxFrame& out);
  // A window as it shows within its frame bounds (windows in front of it included).
  Status grab_window_into(uint32_t window_id, RgbaBitmap& out);
  Result<RgbaBitmap> grab_window(uint32_t window_id);

 protected:
  // `area` is not empty and holds at most kMaxGrabPixels pixels.
  virtual Status grab_pixels(const Rect& area, RgbaBitmap& out) = 0;
  // The same in the server's layout; this one converts a grab_pixels result
  // into `out.owned`.
  virtual Status grab_bgrx_pixels(const Rect& area, BgrxFrame& out);
};

// The first display that contains `p`, or null.
const Display* display_at(const std::vector<Display>& displays, Point p);

}  // namespace bm::screen
