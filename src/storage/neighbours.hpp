#pragma once
// The library's calls into screen capture, which sits above it: through
// App's LibraryNeighbours, which the program's setup points at the real
// services. Unset, each does the least that keeps the library's own promises.
#include <string_view>

#include "app/app.hpp"
#include "core/result.hpp"

namespace bm {

// True while a scrolling capture runs. Unset: false (no scrolling capture
// can run without the scrolling module).
bool neighbour_scrolling_capture_active(const App& app);
// Removes the id from preview_windows and destroys "capture-{id}". Unset:
// exactly that, without laying out the remaining previews.
Status neighbour_close_capture_preview(const App& app, std::string_view id);

}  // namespace bm
