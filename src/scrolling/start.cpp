/*
 * Turns a selected region and its first frame into the running session. The sizes are checked
 * first, then the control window is created hidden if it is absent, the slot is filled under the
 * lock, and the window is shown with the lock released. When showing or focusing fails, the
 * session is taken out again by its id.
 */
#include "core/ids.hpp"
#include "scrolling/session.hpp"
#include "scrolling/stitch.hpp"

namespace bm {

namespace {

constexpr uint32_t kMinWidth = 16;
constexpr uint32_t kMinHeight = 32;

shell::WindowOptions scroll_control_window() {
  shell::WindowOptions o;
  o.label = kScrollControlLabel;
  o.url = "index.html?view=scroll";
  o.title = "Brindlemoor Capture \u2014 Scrolling";
  o.width = 320;
  o.height = 190;
  o.visible = false;
  o.resizable = false;
  o.always_on_top = true;
  o.skip_taskbar = true;
  o.share_process_with = "main";  // a scrolling capture starts no web process
  return o;
}

// Removes the session this start made, and only that one.
void remove_session(const App& app, const std::string& id) {
  // Declared before the guard, so the images are freed only after the lock has gone.
  std::optional<ScrollSession> removed;
  auto slot = lock_scroll_session(app);
  if (!slot) return;
  auto& session = (*slot)->session;
  if (session && session->session_id == id) removed = std::exchange(session, std::nullopt);
  slot->release();
}

}  // namespace

Status start_scrolling_session(const App& app, RgbaBitmap first_frame, uint32_t display_id,
                               screen::Region region) {
  // Later frames are grabbed with this region and must match the first one's size, so the two have
  // to agree from the start.
  if (first_frame.width != region.width || first_frame.height != region.height ||
      region.width < kMinWidth || region.height < kMinHeight)
    return fail("Choose a scrolling region at least 16 \u00d7 32 pixels");
  if (region.width > scrolling::max_stitched_height ||
      region.height > scrolling::max_stitched_height ||
      first_frame.pixel_count() > scrolling::max_stitched_pixels)
    return fail(
        "Scrolling area must be at least 16 \u00d7 32 pixels and fit the editor's 64 megapixel "
        "limit");

  auto& windows = app.shell.windows();
  if (!windows.exists(kScrollControlLabel)) {
    if (auto built = windows.create(scroll_control_window()); !built) return built;
  }

  const std::string id = new_id();
  // The size is read here because the frame is moved into the session below.
  const ScrollStatus status{1, first_frame.width, first_frame.height, 0};
  {
    auto slot = lock_scroll_session(app);
    if (!slot) return fail(slot.error());
    if ((*slot)->session) return fail("Finish the current scrolling capture first");
    // A real copy: the stitched image grows with each frame, while this one stays a single frame
    // to compare the next with.
    RgbaBitmap last_frame = first_frame;
    (*slot)->session = ScrollSession{
        std::move(first_frame), std::move(last_frame), id, region, display_id, 1, false};
  }

  auto shown = windows.show(kScrollControlLabel);
  if (shown) shown = windows.focus(kScrollControlLabel);
  if (!shown) {
    remove_session(app, id);
    return shown;
  }
  return app.shell.events().emit("scroll-status", Json(status));
}

}  // namespace bm
