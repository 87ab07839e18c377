/*
 * Reads and ends the one scrolling session kept in the app's slot. Every access goes through
 * lock_scroll_session, and a cancel lets the lock go before it frees images or touches windows. It
 * does not wait for a frame or a finish under way: those find the session, or the id in
 * `finishing`, gone when they next take the lock.
 */
#include "scrolling/session.hpp"

#include <atomic>
#include <memory>
#include <utility>

#include "app/main_window.hpp"

namespace bm {

void to_json(Json& json, const ScrollStatus& status) {
  json = Json::object();
  json["frames"] = status.frames;
  json["width"] = status.width;
  json["height"] = status.height;
  json["addedPixels"] = status.added_pixels;
  json["wholeSource"] = false;
}

Result<Guarded<ScrollSlot>::Guard> lock_scroll_session(const App& app) {
  return app.state.scrolling.lock_slot();
}

bool scrolling_capture_active(const App& app) {
  auto slot = lock_scroll_session(app);
  return slot && (*slot)->session.has_value();
}

Status cancel_scrolling_capture(const App& app) {
  std::optional<ScrollSession> ended;
  {
    auto slot = lock_scroll_session(app);
    if (!slot) return fail(slot.error());
    // Exchanged rather than moved from, since a moved-from optional still counts as holding a
    // session.
    ended = std::exchange((*slot)->session, std::nullopt);
    (*slot)->finishing.reset();
  }
  if (ended) {
    // Up to 64 megapixels are freed off the caller's thread; nobody waits for it.
    app.runtime.spawn(
        [app, images = std::make_shared<ScrollSession>(std::move(*ended))]() -> shell::Task<void> {
          // Named: g++ 12 destroys a lambda written inside co_await twice.
          auto release = [images] { *images = ScrollSession{}; };
          (void)co_await app.runtime.run_blocking(std::move(release));
        });
  }
  // Reached without a session too, so a cancel while a finish is storing still hides the controls.
  auto& windows = app.shell.windows();
  if (windows.exists(kScrollControlLabel)) (void)windows.hide(kScrollControlLabel);
  show_main_window(app);
  return {};
}

Result<std::optional<ScrollStatus>> scroll_capture_status(const App& app) {
  auto slot = lock_scroll_session(app);
  if (!slot) return fail(slot.error());
  const auto& session = (*slot)->session;
  if (!session) return std::optional<ScrollStatus>();
  return ScrollStatus{session->frames, session->stitched.width, session->stitched.height, 0};
}

}  // namespace bm
