#pragma once
// The three recording windows and the tray's recording mode.
#include <cstdint>
#include <optional>

#include "app/app.hpp"
#include "core/geometry.hpp"
#include "core/result.hpp"
#include "shell/shell.hpp"

namespace bm {

inline constexpr const char* kCountdownLabel = "record-countdown";
// The recording's countdown: 3, 2, 1, a second each.
inline constexpr int kCountdownSeconds = 3;
inline constexpr const char* kBorderLabel = "record-border";
inline constexpr const char* kControlsLabel = "record-controls";
inline constexpr const char* kRecordingTooltip =
    "Brindlemoor Capture \u2014 Recording (Ctrl+Alt+Shift+R to stop)";
// The border's width outside the recorded region, in physical pixels.
inline constexpr uint32_t kBorderWidth = 3;

shell::WindowOptions countdown_window_options();
shell::WindowOptions border_window_options();
shell::WindowOptions controls_window_options();

// Where the controls go: 308 x 94 scaled in from the work area's bottom-right
// corner, products truncated toward zero and saturated (NaN gives 0).
Point controls_position(const Rect& work_area, double scale);

// The border window's rectangle: 3 px outside the region on every side.
Rect border_rect(const Rect& region);

// Recording mode on: both tray items enabled and the recording tooltip. Off:
// the border and controls hidden, items disabled, the normal tooltip. Every
// failure is passed over; a broken item lock skips that item.
void set_recording_mode(const App& app, bool active);

// Builds the window when missing (one made meanwhile on another thread
// stands).
Status ensure_window(const App& app, const shell::WindowOptions& options);

}  // namespace bm
