#include "recording/windows.hpp"

#include <cmath>
#include <limits>

#include "app/main_window.hpp"
#include "capture/window_options.hpp"

namespace bm {

namespace {

shell::WindowOptions recording_window(std::string label, std::string view, std::string title,
                                      uint32_t width, uint32_t height) {
  auto o = floating_capture_window(std::move(label), "index.html?view=" + std::move(view),
                                   std::move(title));
  o.width = width;
  o.height = height;
  // A recording starts no web process: its windows join the main window's,
  // whose process outlives them (one of their own stayed for the day).
  o.share_process_with = "main";
  return o;
}

int32_t truncate_saturating(double value) {
  if (std::isnan(value)) return 0;
  if (value >= double(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  if (value <= double(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

void set_item(const App& app, TrayMenuItem which, bool enabled) {
  (void)app.state.tray.with_item(
      which, [&](shell::TrayItemHandle& item) { (void)item->set_enabled(enabled); });
}

}  // namespace

shell::WindowOptions countdown_window_options() {
  return recording_window(kCountdownLabel, "record-countdown",
                          "Brindlemoor Capture \u2014 Recording countdown", 230, 124);
}

shell::WindowOptions border_window_options() {
  auto o = recording_window(kBorderLabel, "record-border", "Recording region", 0, 0);
  o.shadow = false;
  o.ignore_cursor_events = true;
  // Without a compositor a transparent window paints black into screen grabs,
  // so only the ring itself exists on screen; the recorded region lies inside.
  // The ring is opaque in the border's colour from its first frame on, before
  // the page paints and whether or not a compositor runs.
  o.ring_shape = kBorderWidth;
  o.transparent = false;
  o.background = "#9ee9c4";
  o.popup = true;
  return o;
}

shell::WindowOptions controls_window_options() {
  return recording_window(kControlsLabel, "record-controls", "Brindlemoor Capture \u2014 Recording",
                          292, 78);
}

Point controls_position(const Rect& work, double scale) {
  const auto right = int64_t{work.x} + work.width - truncate_saturating(308.0 * scale);
  const auto bottom = int64_t{work.y} + work.height - truncate_saturating(94.0 * scale);
  return {static_cast<int32_t>(right), static_cast<int32_t>(bottom)};
}

Rect border_rect(const Rect& region) {
  return {static_cast<int32_t>(uint32_t(region.x) - kBorderWidth),
          static_cast<int32_t>(uint32_t(region.y) - kBorderWidth), region.width + 2 * kBorderWidth,
          region.height + 2 * kBorderWidth};
}

void set_recording_mode(const App& app, bool active) {
  auto& windows = app.shell.windows();
  if (!active) {
    for (const char* label : {kBorderLabel, kControlsLabel})
      if (windows.exists(label)) (void)windows.hide(label);
  }
  set_item(app, TrayMenuItem::StopRecording, active);
  set_item(app, TrayMenuItem::CancelRecording, active);
  if (!app.state.tray.available.load()) return;
  (void)app.shell.tray().set_tooltip(active ? kRecordingTooltip : kTrayTooltip);
}

Status ensure_window(const App& app, const shell::WindowOptions& options) {
  return shell::ensure_window(app.shell.windows(), options);
}

}  // namespace bm
