#include "storage/neighbours.hpp"

#include <algorithm>
#include <string>

namespace bm {
namespace {

Status close_preview_minimal(const App& app, std::string_view id) {
  {
    auto previews = app.state.preview_windows.lock();
    if (!previews) return fail(previews.error());
    std::erase((**previews), std::string(id));
  }
  const std::string label = "capture-" + std::string(id);
  if (app.shell.windows().exists(label)) return app.shell.windows().destroy(label);
  return {};
}

}  // namespace

LibraryNeighbours& library_neighbours() {
  static LibraryNeighbours hooks{[] { return false; }, close_preview_minimal};
  return hooks;
}

}  // namespace bm
