#pragma once
// What X11Screen asks the X server, one function per question. Callers hold
// the screen's lock.
#include <optional>
#include <vector>

#include "screen/screen.hpp"
#include "screen/x11/connection.hpp"

namespace bm::screen::x11 {

// RandR monitors; `details` adds names (EDID) and work areas (_NET_WORKAREA).
Result<std::vector<Display>> query_displays(Connection& c, bool details);

// EWMH clients, front to back.
Result<std::vector<WindowInfo>> query_windows(Connection& c);
Result<std::optional<uint32_t>> query_active_window(Connection& c);
Result<Rect> query_window_bounds(Connection& c, ::Window window);
Result<bool> query_window_viewable(Connection& c, ::Window window);

}  // namespace bm::screen::x11
