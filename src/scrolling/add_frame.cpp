#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "scrolling/session.hpp"
#include "scrolling/stitch.hpp"

namespace bm {

namespace {

constexpr uint32_t kMinFrameHeight = 32;

// What a frame attempt copied out of the session before letting the lock go.
struct FrameTicket {
  std::string session_id;
  screen::Region region;
  uint32_t display_id = 0;
};

Result<FrameTicket> claim_frame(const App& app) {
  auto slot = lock_scroll_session(app);
  if (!slot) return fail(slot.error());
  auto& session = (*slot)->session;
  if (!session) return fail("No scrolling capture in progress");
  if (session->capturing) return fail("Already capturing a scrolling frame");
  session->capturing = true;
  return FrameTicket{session->session_id, session->region, session->display_id};
}

bool still_same_session(const App& app, const std::string& id) {
  auto slot = lock_scroll_session(app);
  return slot && (*slot)->session && (*slot)->session->session_id == id;
}

// Gives the frame back when the session is still the one it was taken from;
// answers whether it was. A session started meanwhile is none of our business.
bool release_frame(const App& app, const std::string& id) {
  auto slot = lock_scroll_session(app);
  if (!slot) return false;
  auto& session = (*slot)->session;
  if (!session || session->session_id != id) return false;
  session->capturing = false;
  return true;
}

// Shows again, in hiding order, the windows that still exist; the control
// window only while its session lives on. Failures are ignored.
void reshow_hidden_windows(const App& app, const std::vector<std::string>& hidden,
                           bool same_session) {
  auto& windows = app.shell.windows();
  for (const auto& label : hidden) {
    if (label == kScrollControlLabel && !same_session) continue;
    if (windows.exists(label)) (void)windows.show(label);
  }
}

}  // namespace

Result<RgbaBitmap> grab_scroll_frame(const App& app, const screen::Region& region,
                                     uint32_t display_id) {
  auto displays = app.screen.displays();
  if (!displays) return fail(displays.error());
  auto display = std::ranges::find_if(*displays, [&](const auto& d) { return d.id == display_id; });
  if (display == displays->end()) return fail("Selected display is no longer available");
  // Checked against the display as it is now, and only the region is grabbed:
  // the screen layer cuts it out, so no whole-display copy is made per frame.
  if (region.width < 2 || region.height < 2 || uint64_t{region.x} + region.width > display->width ||
      uint64_t{region.y} + region.height > display->height)
    return fail("Selected display or scaling changed during scrolling capture");
  auto frame = app.screen.grab_display(display_id, region);
  if (!frame) return fail(fmt::format("Could not capture scrolling frame: {}", frame.error()));
  return frame;
}

shell::Task<Result<ScrollStatus>> scroll_add_frame(App app) {
  auto& windows = app.shell.windows();
  if (!windows.exists(kScrollControlLabel)) co_return fail("Scrolling controls are unavailable");
  auto ticket = claim_frame(app);
  if (!ticket) co_return fail(ticket.error());

  // Every window of the program would show in the grab, this one included.
  std::vector<std::string> hidden;
  for (const auto& label : windows.labels()) {
    auto state = windows.state(label);
    if (!state || !state->visible) continue;  // gone since it was listed, or hidden
    if (auto done = windows.hide(label); !done) {
      reshow_hidden_windows(app, hidden, release_frame(app, ticket->session_id));
      co_return fail(done.error());
    }
    hidden.push_back(label);
  }
  // Jobs are named: g++ 12 destroys a lambda written inside co_await twice.
  auto flush = [&windows] { windows.flush(); };
  (void)co_await app.runtime.run_blocking(std::move(flush));
  co_await app.runtime.sleep_for(app.resources.timings.scroll_settle.load());
  auto grab = [app, region = ticket->region, display_id = ticket->display_id] {
    return grab_scroll_frame(app, region, display_id);
  };
  auto frame = co_await app.runtime.run_blocking(std::move(grab));
  reshow_hidden_windows(app, hidden, still_same_session(app, ticket->session_id));

  auto slot = lock_scroll_session(app);
  if (!slot) co_return fail(slot.error());
  auto& session = (*slot)->session;
  if (!session || session->session_id != ticket->session_id)
    co_return fail("Scrolling capture was cancelled");
  session->capturing = false;
  if (!frame) co_return fail(frame.error());
  if (frame->width != session->last_frame.width || frame->height != session->last_frame.height)
    co_return fail("Frame dimensions changed");
  if (frame->height < kMinFrameHeight) co_return fail("Scrolling region is too short");
  auto added = scrolling::grow_scroll_capture(session->stitched, session->last_frame, *frame);
  if (!added) co_return fail(added.error());
  session->last_frame = std::move(*frame);
  session->frames += 1;
  co_return ScrollStatus{session->frames, session->stitched.width, session->stitched.height,
                         *added};
}

}  // namespace bm
