#include <unistd.h>

#include <algorithm>
#include <array>

#include "screen/x11/queries.hpp"

namespace bm::screen::x11 {

namespace {

bool has_atom(const std::vector<long>& atoms, ::Atom wanted) {
  return std::ranges::find(atoms, static_cast<long>(wanted)) != atoms.end();
}

std::string title_of(Connection& c, ::Window w) {
  if (auto name = c.text(w, c.atom("_NET_WM_NAME"))) return std::move(*name);
  return c.text(w, XA_WM_NAME).value_or("");
}

// left, right, top, bottom; zeros when the property is missing.
std::array<long, 4> extents(Connection& c, ::Window w, const char* name) {
  auto values = c.longs(w, c.atom(name), XA_CARDINAL);
  if (values.size() < 4) return {0, 0, 0, 0};
  return {values[0], values[1], values[2], values[3]};
}

// The client area grown by the window manager's frame, without the invisible
// shadow margins that client-decorated windows draw inside themselves. Errors
// are left in the caller's trap.
std::optional<Rect> frame_of(Connection& c, ::Window w) {
  ::Window root = 0, child = 0;
  int x = 0, y = 0;
  // First, so that a closed window fails with BadWindow rather than BadDrawable.
  if (!XTranslateCoordinates(c.get(), w, c.root(), 0, 0, &x, &y, &child)) return std::nullopt;
  int gx = 0, gy = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  if (!XGetGeometry(c.get(), w, &root, &gx, &gy, &width, &height, &border, &depth)) {
    return std::nullopt;
  }
  auto frame = extents(c, w, "_NET_FRAME_EXTENTS");
  auto shadow = extents(c, w, "_GTK_FRAME_EXTENTS");
  int64_t left = int64_t{x} - frame[0] + shadow[0];
  int64_t top = int64_t{y} - frame[2] + shadow[2];
  int64_t w_total = int64_t{width} + frame[0] + frame[1] - shadow[0] - shadow[1];
  int64_t h_total = int64_t{height} + frame[2] + frame[3] - shadow[2] - shadow[3];
  return Rect{static_cast<int32_t>(left), static_cast<int32_t>(top),
              static_cast<uint32_t>(std::max<int64_t>(w_total, 0)),
              static_cast<uint32_t>(std::max<int64_t>(h_total, 0))};
}

// One client, or nothing when it is not grabbable or vanished while asked.
std::optional<WindowInfo> describe(Connection& c, ::Window w) {
  c.trap();
  XWindowAttributes attributes{};
  bool alive = XGetWindowAttributes(c.get(), w, &attributes) != 0;
  auto types = c.longs(w, c.atom("_NET_WM_WINDOW_TYPE"), XA_ATOM);
  auto states = c.longs(w, c.atom("_NET_WM_STATE"), XA_ATOM);
  auto pid = c.longs(w, c.atom("_NET_WM_PID"), XA_CARDINAL);
  std::string title = title_of(c, w);
  auto frame = frame_of(c, w);
  if (c.untrap() || !alive || !frame || frame->empty()) return std::nullopt;

  // The desktop background is no window to capture.
  if (has_atom(types, c.atom("_NET_WM_WINDOW_TYPE_DESKTOP"))) return std::nullopt;
  bool minimized = has_atom(states, c.atom("_NET_WM_STATE_HIDDEN"));
  // Unmapped and not minimised: withdrawn, or on another desktop.
  if (attributes.map_state != IsViewable && !minimized) return std::nullopt;

  WindowInfo info;
  info.id = static_cast<uint32_t>(w);
  info.title = std::move(title);
  info.x = frame->x;
  info.y = frame->y;
  info.width = frame->width;
  info.height = frame->height;
  info.minimized = minimized;
  info.own_process = !pid.empty() && pid[0] == static_cast<long>(getpid());
  return info;
}

}  // namespace

Result<std::vector<WindowInfo>> query_windows(Connection& c) {
  c.trap();
  auto list = c.property(c.root(), c.atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
  if (auto error = c.untrap()) return fail(*error);
  if (!list || list->format != 32) {
    return fail("No window list: the window manager does not publish _NET_CLIENT_LIST_STACKING");
  }
  std::vector<WindowInfo> windows;
  // The list runs from the bottom of the stack to the top.
  for (auto it = list->items.rbegin(); it != list->items.rend(); ++it) {
    if (auto info = describe(c, static_cast<::Window>(*it))) windows.push_back(std::move(*info));
  }
  return windows;
}

Result<std::optional<uint32_t>> query_active_window(Connection& c) {
  c.trap();
  auto active = c.longs(c.root(), c.atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
  if (auto error = c.untrap()) return fail(*error);
  if (active.empty() || active[0] == 0) return std::nullopt;
  return static_cast<uint32_t>(active[0]);
}

Result<Rect> query_window_bounds(Connection& c, ::Window window) {
  c.trap();
  auto frame = frame_of(c, window);
  if (auto error = c.untrap()) return fail(*error);
  if (!frame) return fail("The window's position could not be read");
  return *frame;
}

Result<bool> query_window_viewable(Connection& c, ::Window window) {
  c.trap();
  XWindowAttributes attributes{};
  const bool alive = XGetWindowAttributes(c.get(), window, &attributes) != 0;
  if (auto error = c.untrap()) return fail(*error);
  if (!alive) return fail("The window's attributes could not be read");
  return attributes.map_state == IsViewable;
}

}  // namespace bm::screen::x11
