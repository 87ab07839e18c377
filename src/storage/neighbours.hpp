#pragma once
// Services of screen capture that the library calls. Screen capture sits
// above the library (it stores its captures through it), so the library
// reaches them through these hooks, which the program's setup points at the
// real services. Until then each does the least that keeps the library's own
// promises.
#include <functional>
#include <string_view>

#include "app/app.hpp"
#include "core/result.hpp"

namespace bm {

struct LibraryNeighbours {
  // True while a scrolling capture runs. Default: false (no scrolling
  // capture can run without the scrolling module).
  std::function<bool()> scrolling_capture_active;
  // Removes the id from preview_windows and destroys "capture-{id}".
  // Default: exactly that, without laying out the remaining previews.
  std::function<Status(const App&, std::string_view id)> close_capture_preview;
};

// Process-wide; set once during setup, before any command runs.
LibraryNeighbours& library_neighbours();

}  // namespace bm
