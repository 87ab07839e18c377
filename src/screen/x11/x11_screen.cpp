/*
 * Implements Screen on one X connection: window and display questions go to the query functions,
 * pixels to two Grabbers, while the pointer and cursor are read here. Each override locks mutex_
 * before it uses the connection, so a trap, its requests and the matching untrap are not
 * interleaved with another thread's call. The constructor probes RandR and XFixes once, and
 * methods that depend on them fail with a message when they are absent.
 */
#include "screen/x11/x11_screen.hpp"

#include <fmt/format.h>

#include <mutex>

#include "screen/x11/connection.hpp"
#include "screen/x11/grabber.hpp"
#include "screen/x11/queries.hpp"

namespace bm::screen {

namespace {

using x11::Connection;

class X11Screen final : public Screen {
 public:
  X11Screen(std::unique_ptr<Connection> c, bool use_shm)
      : c_(std::move(c)), grabber_(*c_, use_shm), bgrx_grabber_(*c_, use_shm) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    // The version is asked only when the extension exists. XRRGetMonitors needs 1.5, so 1.4 is
    // refused while 1.5 and 2.0 pass.
    randr_ = XRRQueryExtension(c_->get(), &event_base, &error_base) &&
             XRRQueryVersion(c_->get(), &major, &minor) &&
             (major > 1 || (major == 1 && minor >= 5));
    xfixes_ = XFixesQueryExtension(c_->get(), &event_base, &error_base);
  }

  Result<std::vector<Display>> displays() override {
    std::lock_guard lock(mutex_);
    if (!randr_) return fail(kNoRandr);
    return x11::query_displays(*c_, true);
  }

  Result<Rect> display_bounds(uint32_t display_id) override {
    std::lock_guard lock(mutex_);
    if (!randr_) return fail(kNoRandr);
    // Without details the EDID and work area requests are skipped, as only the id and bounds
    // matter here.
    auto displays = x11::query_displays(*c_, false);
    if (!displays) return fail(std::move(displays.error()));
    for (const Display& d : *displays) {
      if (d.id == display_id) return d.bounds();
    }
    return fail(fmt::format("Display {} is not connected", display_id));
  }

  Result<std::vector<WindowInfo>> windows() override {
    std::lock_guard lock(mutex_);
    return x11::query_windows(*c_);
  }

  Result<std::optional<uint32_t>> active_window() override {
    std::lock_guard lock(mutex_);
    return x11::query_active_window(*c_);
  }

  Result<Rect> window_bounds(uint32_t window_id) override {
    std::lock_guard lock(mutex_);
    return x11::query_window_bounds(*c_, window_id);
  }

  Result<bool> window_on_screen(uint32_t window_id) override {
    std::lock_guard lock(mutex_);
    return x11::query_window_viewable(*c_, window_id);
  }

  Result<Point> pointer() override {
    std::lock_guard lock(mutex_);
    ::Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    c_->trap();
    // A false result is no X error: it means the pointer is not on the root's screen, so the
    // coordinates are not used.
    bool same_screen = XQueryPointer(c_->get(), c_->root(), &root, &child, &x, &y, &wx, &wy, &mask);
    if (auto error = c_->untrap()) return fail(*error);
    if (!same_screen) return fail("The pointer is on another X screen");
    return Point{x, y};
  }

  Result<CursorImage> cursor_image() override {
    std::lock_guard lock(mutex_);
    if (!xfixes_) return fail("The X server lacks the XFixes extension");
    c_->trap();
    XFixesCursorImage* image = XFixesGetCursorImage(c_->get());
    auto error = c_->untrap();
    // Takes ownership before the checks, so the image is freed on every return below, including
    // the error ones.
    std::unique_ptr<XFixesCursorImage, int (*)(void*)> owned(image, XFree);
    if (error) return fail(*error);
    if (!image) return fail("The cursor image could not be read");
    CursorImage cursor;
    cursor.position = {image->x, image->y};
    cursor.hotspot_x = image->xhot;
    cursor.hotspot_y = image->yhot;
    cursor.width = image->width;
    cursor.height = image->height;
    size_t count = size_t{image->width} * image->height;
    cursor.pixels.resize(count * 4);
    // One premultiplied ARGB value in each (64-bit) unsigned long.
    for (size_t i = 0; i < count; ++i) {
      // The cast drops the upper half of a 64-bit long. 0x80402010 is stored as the bytes 40 20 10
      // 80, in R, G, B, A order, with the colours still premultiplied.
      auto argb = static_cast<uint32_t>(image->pixels[i]);
      cursor.pixels[i * 4] = static_cast<uint8_t>(argb >> 16);
      cursor.pixels[i * 4 + 1] = static_cast<uint8_t>(argb >> 8);
      cursor.pixels[i * 4 + 2] = static_cast<uint8_t>(argb);
      cursor.pixels[i * 4 + 3] = static_cast<uint8_t>(argb >> 24);
    }
    return cursor;
  }

 protected:
  Status grab_pixels(const Rect& area, RgbaBitmap& out) override {
    std::lock_guard lock(mutex_);
    return grabber_.grab(area, out);
  }

  Status grab_bgrx_pixels(const Rect& area, BgrxFrame& out) override {
    std::lock_guard lock(mutex_);
    // Grabber::grab forgets which area its segment holds, so sharing one grabber with grab_pixels
    // would also make the next recording frame copy the whole area instead of the damaged rows.
    return bgrx_grabber_.grab_bgrx(area, out);
  }

 private:
  static constexpr const char* kNoRandr = "The X server lacks RandR 1.5 for listing monitors";

  std::mutex mutex_;
  // Declared before the grabbers because they keep a reference to the connection: it is built
  // before them and destroyed after them, and their destructors still make X calls through it.
  std::unique_ptr<Connection> c_;
  x11::Grabber grabber_;
  // Its own shared segment: the frames it hands out are read outside the
  // lock, and other grabs (a capture during a recording) must not touch them.
  x11::Grabber bgrx_grabber_;
  bool randr_ = false;
  bool xfixes_ = false;
};

}  // namespace

// Fails only when the connection cannot be opened. Missing RandR or XFixes does not stop the
// screen from opening; it shows up later, in the calls that need them.
Result<std::unique_ptr<Screen>> open_x11_screen(std::string_view display_name, bool use_shm) {
  auto c = Connection::open(display_name);
  if (!c) return fail(std::move(c.error()));
  return std::make_unique<X11Screen>(std::move(*c), use_shm);
}

}  // namespace bm::screen
