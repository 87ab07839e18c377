/*
 * Gives the public grabs their common checks and leaves reading the pixels to the implementation's
 * grab_pixels. Grabs by display or window first resolve to a rectangle in screen coordinates, then
 * pass through grab_into or grab_bgrx_into, where the size is checked. An error from any step is
 * handed on unchanged. The variants that return a bitmap wrap those that fill one the caller owns.
 */
#include "screen/screen.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "screen/convert.hpp"

namespace bm::screen {

namespace {

Status check_area(const Rect& area) {
  if (area.empty())
    return fail(fmt::format("Capture area {} x {} is empty", area.width, area.height));
  // In 32 bits 65536 x 65536 would wrap to 0 and pass. Exactly kMaxGrabPixels is still allowed.
  if (uint64_t{area.width} * area.height > kMaxGrabPixels) {
    return fail(fmt::format("Capture area {} x {} is larger than {} pixels", area.width,
                            area.height, kMaxGrabPixels));
  }
  return {};
}

// The area of `region` on a display at `bounds`, which it must fit.
Result<Rect> display_area(const Rect& bounds, const std::optional<Region>& region) {
  if (!region) return bounds;
  const Region& r = *region;
  // The sums are 64-bit so that a huge x cannot wrap back into range. A region may touch the edge:
  // x 1720 with width 200 fits a display 1920 wide. An empty region passes here and is refused
  // later by check_area.
  if (uint64_t{r.x} + r.width > bounds.width || uint64_t{r.y} + r.height > bounds.height) {
    return fail(fmt::format(
        "Invalid capture region: Region ({}, {}, {}, {}) is outside monitor size ({}, {})", r.x,
        r.y, r.width, r.height, bounds.width, bounds.height));
  }
  // Wrapping 32-bit sums, as for the origin of a recorded region.
  return Rect{static_cast<int32_t>(int64_t{bounds.x} + r.x),
              static_cast<int32_t>(int64_t{bounds.y} + r.y), r.width, r.height};
}

}  // namespace

// Implementations rely on this check for the precondition of grab_pixels, so new kinds of grab
// should go through here or grab_bgrx_into.
Status Screen::grab_into(const Rect& area, RgbaBitmap& out) {
  if (auto ok = check_area(area); !ok) return ok;
  return grab_pixels(area, out);
}

Status Screen::grab_bgrx_into(const Rect& area, BgrxFrame& out) {
  if (auto ok = check_area(area); !ok) return ok;
  return grab_bgrx_pixels(area, out);
}

Status Screen::grab_bgrx_pixels(const Rect& area, BgrxFrame& out) {
  // A fresh buffer: on failure the previous frame stays as it was.
  RgbaBitmap rgba;
  if (auto ok = grab_pixels(area, rgba); !ok) return ok;
  out.owned = std::move(rgba.pixels);
  // The view has to be set after the move, since it points into the buffer that `owned` now holds.
  out.view = {out.owned.data(), size_t{area.width} * 4, area.width, area.height, PixelOrder::Bgrx};
  // Swapping red and blue is its own inverse; the unused byte becomes 255.
  bgrx_to_rgba({out.owned.data(), out.view.stride, out.owned.data(), out.view.stride, area.width,
                area.height});
  return {};
}

Result<RgbaBitmap> Screen::grab(const Rect& area) {
  RgbaBitmap out;
  if (auto grabbed = grab_into(area, out); !grabbed) return fail(std::move(grabbed.error()));
  return out;
}

Status Screen::grab_display_into(uint32_t display_id, const std::optional<Region>& region,
                                 RgbaBitmap& out) {
  // The bounds are read anew on each call, so the region is measured against the display's present
  // size.
  auto bounds = display_bounds(display_id);
  if (!bounds) return fail(std::move(bounds.error()));
  return grab_display_into(*bounds, region, out);
}

Status Screen::grab_display_into(const Rect& bounds, const std::optional<Region>& region,
                                 RgbaBitmap& out) {
  auto area = display_area(bounds, region);
  if (!area) return fail(std::move(area.error()));
  return grab_into(*area, out);
}

Status Screen::grab_display_bgrx_into(const Rect& bounds, const std::optional<Region>& region,
                                      BgrxFrame& out) {
  auto area = display_area(bounds, region);
  if (!area) return fail(std::move(area.error()));
  return grab_bgrx_into(*area, out);
}

Result<RgbaBitmap> Screen::grab_display(uint32_t display_id, const std::optional<Region>& region) {
  RgbaBitmap out;
  if (auto grabbed = grab_display_into(display_id, region, out); !grabbed) {
    return fail(std::move(grabbed.error()));
  }
  return out;
}

// The frame is not clipped to the displays: parts of the window beyond them are grabbed too.
Status Screen::grab_window_into(uint32_t window_id, RgbaBitmap& out) {
  auto bounds = window_bounds(window_id);
  if (!bounds) return fail(std::move(bounds.error()));
  return grab_into(*bounds, out);
}

Result<RgbaBitmap> Screen::grab_window(uint32_t window_id) {
  RgbaBitmap out;
  if (auto grabbed = grab_window_into(window_id, out); !grabbed) {
    return fail(std::move(grabbed.error()));
  }
  return out;
}

// Where displays overlap, the first in the list wins. The result points into `displays`, so it
// holds only while that vector lives and is not changed.
const Display* display_at(const std::vector<Display>& displays, Point p) {
  auto it =
      std::ranges::find_if(displays, [&](const Display& d) { return d.bounds().contains(p); });
  return it == displays.end() ? nullptr : &*it;
}

}  // namespace bm::screen
