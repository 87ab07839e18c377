/*
 * Turns the monitors RandR reports into Display records. With details set, the window manager's
 * work area is read once and clipped to each monitor, and each monitor's EDID goes through
 * display_name. An X error while listing monitors fails the whole query, but a failed EDID read
 * only costs that monitor its name.
 */
#include <fmt/format.h>

#include <memory>

#include "screen/x11/queries.hpp"
#include "screen/x11/text.hpp"

namespace bm::screen::x11 {

namespace {

// Asks only the first output, so a monitor made of several takes its name from that one. Without
// usable data `edid` stays empty, which display_name answers with its fallback.
std::string monitor_name(Connection& c, const XRRMonitorInfo& monitor, uint32_t id) {
  std::vector<uint8_t> edid;
  if (monitor.noutput > 0) {
    ::Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    c.trap();
    // The length counts 32-bit units, so 256 allows up to 1024 bytes.
    int rc = XRRGetOutputProperty(c.get(), monitor.outputs[0], c.atom("EDID"), 0, 256, False, False,
                                  AnyPropertyType, &type, &format, &count, &after, &data);
    bool failed = c.untrap().has_value() || rc != Success;
    if (!failed && format == 8 && data) edid.assign(data, data + count);
    if (data) XFree(data);
  }
  return display_name(edid, id);
}

// The current desktop's work area from the window manager; absent without one.
std::optional<Rect> desktop_work_area(Connection& c) {
  auto areas = c.longs(c.root(), c.atom("_NET_WORKAREA"), XA_CARDINAL);
  auto current = c.longs(c.root(), c.atom("_NET_CURRENT_DESKTOP"), XA_CARDINAL);
  size_t desktop = current.empty() ? 0 : static_cast<size_t>(current[0]);
  // The property holds x, y, width and height per desktop: desktop 2 starts at index 8 and needs
  // at least 12 values.
  if (areas.size() < (desktop + 1) * 4) return std::nullopt;
  const long* a = &areas[desktop * 4];
  if (a[2] <= 0 || a[3] <= 0) return std::nullopt;
  return Rect{static_cast<int32_t>(a[0]), static_cast<int32_t>(a[1]), static_cast<uint32_t>(a[2]),
              static_cast<uint32_t>(a[3])};
}

}  // namespace

Result<std::vector<Display>> query_displays(Connection& c, bool details) {
  int count = 0;
  c.trap();
  std::unique_ptr<XRRMonitorInfo, void (*)(XRRMonitorInfo*)> monitors(
      XRRGetMonitors(c.get(), c.root(), True, &count), XRRFreeMonitors);
  if (auto error = c.untrap()) return fail(*error);
  if (!monitors) return fail("The X server did not list its monitors");

  std::optional<Rect> work_area = details ? desktop_work_area(c) : std::nullopt;
  std::vector<Display> displays;
  bool any_primary = false;
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& m = monitors.get()[i];
    Display d;
    // A monitor's name atom lives as long as the server, so it makes a stable id.
    d.id = static_cast<uint32_t>(m.name);
    d.x = m.x;
    d.y = m.y;
    d.width = static_cast<uint32_t>(std::max(m.width, 0));
    d.height = static_cast<uint32_t>(std::max(m.height, 0));
    // Only the first monitor flagged primary keeps the flag.
    d.primary = m.primary && !any_primary;
    any_primary = any_primary || d.primary;
    d.work_area = d.bounds();
    if (details) {
      d.name = monitor_name(c, m, d.id);
      if (work_area) {
        // A monitor at 1920,0 sized 1920x1080 with a work area at 0,27 sized 3840x1053 gets
        // 1920,27 sized 1920x1053. Without overlap the full bounds stay.
        Rect inside = intersect(d.bounds(), *work_area);
        if (!inside.empty()) d.work_area = inside;
      }
    }
    displays.push_back(std::move(d));
  }
  // Servers such as Xvfb mark no monitor primary; the first one counts then.
  if (!any_primary && !displays.empty()) displays.front().primary = true;
  return displays;
}

}  // namespace bm::screen::x11
