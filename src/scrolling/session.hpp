#pragma once
// The scrolling capture session: one process-wide optional session under a
// lock of its own (not part of AppState).
#include <cstdint>
#include <optional>

#include "app/app.hpp"
#include "core/bitmap.hpp"
#include "core/guarded.hpp"
#include "screen/screen.hpp"

namespace bm {

struct ScrollSession {
  RgbaBitmap stitched;   // the image grown so far
  RgbaBitmap last_frame;  // the frame the next one is compared with
  uint32_t frames = 0;
  uint32_t display_id = 0;
  uint32_t x = 0, y = 0, width = 0, height = 0;  // the region on that display
};

Result<Guarded<std::optional<ScrollSession>>::Guard> lock_scroll_session();
// True while a session exists; a broken lock answers false.
bool scrolling_capture_active();
// Ends the session if there is one, hides "scroll-control" and shows "main".
Status cancel_scrolling_capture(const App& app);
// Starts a scrolling capture from a finished "scroll" selection: the cropped
// first frame (handed over), its display and the region on that display.
Status start_scrolling_session(const App& app, RgbaBitmap first_frame, uint32_t display_id,
                               screen::Region region);

}  // namespace bm
