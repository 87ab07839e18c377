#pragma once
// The scrolling capture session: one optional session in its own slot of
// AppState (scroll_session), driven from the "scroll-control" window. The
// lock is never held across a wait: grabs, the settle pause, window changes
// and the store all run with it released, and `capturing` marks the frame in
// flight.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "core/bitmap.hpp"
#include "core/guarded.hpp"
#include "core/json.hpp"
#include "screen/screen.hpp"
#include "shell/runtime.hpp"
#include "storage/records.hpp"

namespace bm {

inline constexpr const char* kScrollControlLabel = "scroll-control";

// The answer of the status and add-frame commands and the "scroll-status" payload.
struct ScrollStatus {
  uint32_t frames = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t added_pixels = 0;
  bool operator==(const ScrollStatus&) const = default;
};
// Keys frames, width, height, addedPixels, wholeSource (always false).
void to_json(Json& json, const ScrollStatus& status);

Result<Guarded<ScrollSlot>::Guard> lock_scroll_session(const App& app);
// True while a session exists; a broken lock answers false.
bool scrolling_capture_active(const App& app);

// Starts a scrolling capture from a finished "scroll" selection: the cropped
// first frame (handed over), its display and the region on that display.
// Shows and focuses "scroll-control" and broadcasts "scroll-status".
Status start_scrolling_session(const App& app, RgbaBitmap first_frame, uint32_t display_id,
                               screen::Region region);

// Hides every visible window of the program, waits, grabs the region again
// and stitches it onto the session.
shell::Task<Result<ScrollStatus>> scroll_add_frame(App app);

// What a finish hands the stitched image to, and what it opens afterwards.
struct ScrollFinishServices {
  // Runs on the blocking pool.
  std::function<Result<CaptureRecord>(const App&, const RgbaBitmap&)> store = write_new_capture;
  // The new capture's preview, not forced (with previews off only "captures-changed").
  std::function<Status(const App&, const CaptureRecord&)> open_preview;
  // The editor on the new capture; called only when previews are off.
  std::function<shell::Task<Status>(App, std::string id)> open_editor;
};
// Stores the stitched image as a new capture. A failed store, also one that
// throws, puts the session back so the user can try again or cancel.
shell::Task<Result<CaptureRecord>> scroll_finish(App app, ScrollFinishServices services);

// Ends the session if there is one (its images are freed on the blocking
// pool), hides "scroll-control" and shows "main".
Status cancel_scrolling_capture(const App& app);
// Absent when no session exists; addedPixels is 0.
Result<std::optional<ScrollStatus>> scroll_capture_status(const App& app);

// One blocking job: the region cut out of a fresh grab of the display.
Result<RgbaBitmap> grab_scroll_frame(const App& app, const screen::Region& region,
                                     uint32_t display_id);

}  // namespace bm
