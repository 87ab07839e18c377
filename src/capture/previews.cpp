/*
 * Opens, stacks and closes the preview windows of stored captures. Two lists in the previews state
 * drive this: the open ids, oldest first, which set the stacking order, and the labels still
 * loading. Opening builds a window, adds it to both lists and lays out the stack again; the page's
 * later call to preview_ready takes it off the loading list and shows it.
 */
#include "capture/previews.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "app/main_window.hpp"
#include "capture/window_options.hpp"
#include "preferences/preferences.hpp"

namespace bm {

namespace {

// Logical pixels: left margin, one window plus its gap, bottom margin.
constexpr double kLeftMargin = 16;
// The window height of 196 from preview_window plus a gap of 12. Raise both together, or stacked
// previews overlap.
constexpr double kStep = 208;
constexpr double kBottomMargin = 16;

// The prefix is a contract: preview_ready and restore_after_capture recognise previews by it.
std::string preview_label(std::string_view id) {
  return "capture-" + std::string(id);
}

// Casting a double outside the int32_t range is undefined, hence the clamp. NaN would pass through
// the clamp, so it is caught first. Fractions drop toward zero: 40.9 gives 40, and 3e9 gives
// 2147483647.
int32_t saturate(double value) {
  constexpr double lo = std::numeric_limits<int32_t>::min();
  constexpr double hi = std::numeric_limits<int32_t>::max();
  if (std::isnan(value)) return 0;
  return static_cast<int32_t>(std::clamp(std::trunc(value), lo, hi));
}

int32_t saturate(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// The X11 screen layer reports physical pixels and no scaling, so one logical
// pixel is one physical pixel.
double display_scale(const screen::Display&) {
  return 1.0;
}

shell::WindowOptions preview_window(std::string_view id) {
  auto o =
      floating_capture_window(preview_label(id), "index.html?view=preview&id=" + std::string(id),
                              "Brindlemoor Capture \u2014 Screenshot");
  o.width = 288;
  o.height = 196;
  // A capture starts no web process: the page joins the main window's.
  o.share_process_with = "main";
  return o;
}

}  // namespace

// In a work area at 0,0 of 1920 by 1040 with scale 1, x is 16 and k = 1 lifts by 208 + 16 = 224,
// so y is 816; k = 2 gives 608. Sums are made in 64 bits and then saturated, so extreme
// coordinates cannot wrap.
screen::Point preview_position(const screen::Rect& work_area, double scale, uint32_t k) {
  const int32_t x = saturate(int64_t{work_area.x} + saturate(kLeftMargin * scale));
  const int32_t lift = saturate((kStep * k + kBottomMargin) * scale);
  const int32_t y = saturate(int64_t{work_area.y} + work_area.height - lift);
  return {x, y};
}

Status open_capture_preview(const App& app, const CaptureRecord& record, bool force) {
  auto prefs = current_preferences(app.state);
  if (!prefs) return fail(prefs.error());
  auto& events = app.shell.events();
  if (!force && !prefs->show_previews) return events.emit("captures-changed", Json(record.id));

  auto& windows = app.shell.windows();
  const std::string label = preview_label(record.id);
  // An existing preview keeps its place in the stack, and nothing is broadcast.
  if (windows.exists(label)) return windows.show(label);
  // A capture taken before start-up made the editor makes it now, so the
  // preview still joins its web process.
  if (auto host = ensure_main_window(app); !host) return host;
  if (auto built = windows.create(preview_window(record.id)); !built) return built;
  // Noted after the window exists, because restore_after_capture drops loading labels that have no
  // window.
  if (auto loading = app.state.previews.note_loading(label); !loading) return loading;
  auto added = app.state.previews.with_open([&](std::vector<std::string>& ids) {
    // With A, B and C open, D pushes out A and leaves B, C, D. The window is destroyed directly,
    // as close_capture_preview would take this list's lock again. A failed destroy does not stop
    // the new preview.
    if (ids.size() >= kMaxPreviewWindows) {
      const std::string oldest = preview_label(ids.front());
      ids.erase(ids.begin());
      if (windows.exists(oldest)) (void)windows.destroy(oldest);
    }
    ids.push_back(record.id);
  });
  if (!added) return added;
  // Called after the list's lock is released, since the layout takes it too.
  if (auto laid_out = layout_capture_previews(app); !laid_out) return laid_out;
  return events.emit("captures-changed", Json(record.id));
}

Status close_capture_preview(const App& app, std::string_view id) {
  // Forgotten before the layout, so the previews above move down into the gap.
  if (auto forgot = app.state.previews.forget(id); !forgot) return forgot;
  auto& windows = app.shell.windows();
  const std::string label = preview_label(id);
  if (windows.exists(label))
    if (auto destroyed = windows.destroy(label); !destroyed) return destroyed;
  return layout_capture_previews(app);
}

Status layout_capture_previews(const App& app) {
  auto displays = app.screen.displays();
  if (!displays) return fail(displays.error());
  auto primary = std::ranges::find_if(*displays, &screen::Display::primary);
  if (primary == displays->end()) return fail("No display available");
  const double scale = display_scale(*primary);

  auto& windows = app.shell.windows();
  auto laid_out = app.state.previews.with_open([&](const std::vector<std::string>& ids) -> Status {
    // Newest lowest; an id whose window has gone still takes its place.
    uint32_t k = 0;
    // For ids A, B, C, C gets k = 1, B 2 and A 3; if B's window is gone, A stays at 3. The first
    // failed move ends the layout.
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
      ++k;
      const std::string label = preview_label(*it);
      if (!windows.exists(label)) continue;
      const auto at = preview_position(primary->work_area, scale, k);
      if (auto moved = windows.set_position(label, at.x, at.y); !moved) return moved;
    }
    return {};
  });
  // The outer result reports a broken lock, the inner one a failed move.
  if (!laid_out) return fail(laid_out.error());
  return *laid_out;
}

Status load_and_show_preview(const App& app, std::string_view id, bool force) {
  auto record = read_capture_record(app, id);
  if (!record) return fail(record.error());
  return open_capture_preview(app, *record, force);
}

Status preview_ready(const App& app, std::string_view caller) {
  if (!caller.starts_with("capture-")) return fail("Not a preview window");
  // Once off the loading list, the window is also shown again by restore_after_capture when a
  // later capture ends.
  if (auto loaded = app.state.previews.loaded(caller); !loaded) return loaded;
  return app.shell.windows().show(caller);
}

}  // namespace bm
