/*
 * Forwards two requests to the hooks in app.resources.neighbours, with a fallback for each hook
 * that is empty.
 */
#include "storage/neighbours.hpp"

#include <algorithm>
#include <string>

namespace bm {
namespace {

// Forgets the id before destroying the window, so a failed forget leaves the window open. A window
// that is already gone counts as success.
Status close_preview_minimal(const App& app, std::string_view id) {
  if (auto forgot = app.state.previews.forget(id); !forgot) return forgot;
  const std::string label = "capture-" + std::string(id);
  if (app.shell.windows().exists(label)) return app.shell.windows().destroy(label);
  return {};
}

}  // namespace

bool neighbour_scrolling_capture_active(const App& app) {
  const auto& active = app.resources.neighbours.scrolling_capture_active;
  return active && active(app);
}

Status neighbour_close_capture_preview(const App& app, std::string_view id) {
  const auto& close = app.resources.neighbours.close_capture_preview;
  return close ? close(app, id) : close_preview_minimal(app, id);
}

}  // namespace bm
