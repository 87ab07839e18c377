#pragma once
// Preview windows "capture-{id}": at most three, stacked from the bottom left
// of the primary display's work area, newest lowest.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/app.hpp"
#include "core/result.hpp"
#include "screen/screen.hpp"
#include "storage/records.hpp"

namespace bm {

inline constexpr size_t kMaxPreviewWindows = 3;

// Opens the preview of a stored capture. Without `force` and with previews
// switched off it only broadcasts "captures-changed".
Status open_capture_preview(const App& app, const CaptureRecord& record, bool force);
// Destroys the preview of a capture, if any, and lays out the rest.
Status close_capture_preview(const App& app, std::string_view id);
Status layout_capture_previews(const App& app);
// Reads the capture's record and opens its preview: with `force`, even with
// previews off; without, as a new capture's opens.
Status load_and_show_preview(const App& app, std::string_view id, bool force);

// The calling preview window's page has drawn: show it.
Status preview_ready(const App& app, std::string_view caller);

// Where the k-th newest preview (k = 1, 2, ...) goes in a work area of a
// display with that scale factor, in physical pixels.
screen::Point preview_position(const screen::Rect& work_area, double scale, uint32_t k);

}  // namespace bm
