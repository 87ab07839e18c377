/*
 * Chooses what a recording grabs and takes its frames one at a time. The source is resolved once
 * to a handle, while the bounds behind it are read again at each capture. Those bounds give both
 * the grabbed area and the origin that places the cursor in the picture. The cursor is drawn into
 * the grab itself, so the touched rows are noted there for the next grab. Conversion to RGBA waits
 * until a caller asks for it.
 */
#include "recording/source.hpp"

#include <algorithm>

#include "recording_cursor/cursor_overlay.hpp"
#include "screen/convert.hpp"

namespace bm {

namespace {

// Adds in unsigned arithmetic, where overflow wraps instead of being undefined: -1920 plus 100
// still gives -1820.
int32_t wrapping_add(int32_t a, uint32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + b);
}

// The rows the cursor was drawn over, for the next grab to read afresh.
void mark_drawn_rows(screen::BgrxFrame& frame, int32_t origin_y,
                     const screen::CursorImage& cursor) {
  // Cursor top within the frame: pointer y 500, hotspot 4 and origin 100 give 396. The 64-bit type
  // keeps the subtraction from overflowing.
  const int64_t top = int64_t{cursor.position.y} - cursor.hotspot_y - origin_y;
  const int64_t height = frame.view.height;
  frame.drawn_top = static_cast<uint32_t>(std::clamp<int64_t>(top, 0, height));
  // Clamping keeps the rows inside the frame: a 24-row cursor at top -10 marks rows 0 to 14, end
  // excluded, and one wholly outside marks an empty range.
  frame.drawn_bottom = static_cast<uint32_t>(std::clamp<int64_t>(top + cursor.height, 0, height));
}

// One reading of the bounds fixes the origin and the grab alike.
Status grab_display(screen::Screen& screen, const RecordingSource& source, RecordingFrame& frame,
                    int32_t& origin_x, int32_t& origin_y) {
  auto bounds = screen.display_bounds(source.handle);
  if (!bounds) return fail(std::move(bounds.error()));
  origin_x = bounds->x;
  origin_y = bounds->y;
  // The region is relative to the display, so its offset moves the origin to the picture's own top
  // left corner.
  if (source.region) {
    origin_x = wrapping_add(origin_x, source.region->x);
    origin_y = wrapping_add(origin_y, source.region->y);
  }
  return screen.grab_display_bgrx_into(*bounds, source.region, frame.bgrx);
}

}  // namespace

// Converts at most once per grab: clearing is_bgrx makes later calls, and view(), use the finished
// rgba.
const RgbaBitmap& RecordingFrame::to_rgba() {
  if (!is_bgrx) return rgba;
  const PixelView& v = bgrx.view;
  rgba.width = v.width;
  rgba.height = v.height;
  rgba.pixels.resize(size_t{v.width} * v.height * 4);
  screen::bgrx_to_rgba(
      {v.data, v.stride, rgba.pixels.data(), size_t{v.width} * 4, v.width, v.height});
  is_bgrx = false;
  return rgba;
}

Status capture_recording_frame(screen::Screen& screen, const RecordingSource& source,
                               RecordingFrame& frame) {
  int32_t origin_x = 0, origin_y = 0;
  if (source.kind == RecordingSourceKind::Window) {
    auto bounds = screen.window_bounds(source.handle);
    if (!bounds) return fail(std::move(bounds.error()));
    origin_x = bounds->x;
    origin_y = bounds->y;
    // An unmapped window (minimised, another desktop) would show whatever lies
    // beneath its bounds; refuse rather than record the wrong picture.
    auto shown = screen.window_on_screen(source.handle);
    if (!shown) return fail("Window capture failed: " + shown.error());
    if (!*shown) return fail("Window capture failed: The window is not on screen");
    if (auto grabbed = screen.grab_bgrx_into(*bounds, frame.bgrx); !grabbed)
      return fail("Window capture failed: " + grabbed.error());
  } else {
    if (auto grabbed = grab_display(screen, source, frame, origin_x, origin_y); !grabbed)
      return grabbed;
  }
  // Set after the grab succeeded, so a failed capture leaves the flag matching the picture the
  // frame held before.
  frame.is_bgrx = true;
  if (source.show_cursor) {
    // The cursor is read after the grab; one that cannot be read leaves the frame as is.
    if (auto cursor = screen.cursor_image()) {
      draw_cursor_overlay(frame.bgrx.view, origin_x, origin_y, *cursor);
      mark_drawn_rows(frame.bgrx, origin_y, *cursor);
    }
  }
  return {};
}

Result<RecordingSource> resolve_recording_source(screen::Screen& screen, std::string_view mode,
                                                 std::optional<uint32_t> source_id,
                                                 bool show_cursor) {
  RecordingSource source;
  source.show_cursor = show_cursor;
  if (mode == "window") {
    if (!source_id) return fail("Choose a window before recording");
    auto windows = screen.windows();
    if (!windows) return fail(std::move(windows.error()));
    for (const auto& w : *windows) {
      // One of the program's own windows is passed over even when its id matches, and then counts
      // as no longer available.
      if (w.id == *source_id && !w.own_process) {
        source.kind = RecordingSourceKind::Window;
        source.handle = w.id;
        return source;
      }
    }
    return fail("The selected window is no longer available");
  }
  auto displays = screen.displays();
  if (!displays) return fail(std::move(displays.error()));
  for (const auto& d : *displays) {
    // A given id must match; the primary display is used when no id was given, not as a fallback
    // for an unknown one.
    if (source_id ? d.id == *source_id : d.primary) {
      source.kind = RecordingSourceKind::Display;
      source.handle = d.id;
      return source;
    }
  }
  return fail("Display unavailable");
}

}  // namespace bm
