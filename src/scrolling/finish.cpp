#include <memory>
#include <utility>

#include "app/capture_claim.hpp"
#include "preferences/preferences.hpp"
#include "scrolling/session.hpp"

namespace bm {

namespace {

Result<std::shared_ptr<ScrollSession>> take_for_finish(const App& app) {
  auto slot = lock_scroll_session(app);
  if (!slot) return fail(slot.error());
  auto& session = (*slot)->session;
  if (!session) return fail("No scrolling capture in progress");
  if (session->capturing) return fail("Wait for the current frame");
  auto taken = std::make_shared<ScrollSession>(std::move(*session));
  session.reset();
  (*slot)->finishing = taken->session_id;
  return taken;
}

// After a failed store: back into the slot, unless the user cancelled
// meanwhile or another session has started.
Status hand_back(const App& app, std::shared_ptr<ScrollSession> session) {
  std::optional<ScrollSession> discarded;
  auto slot = lock_scroll_session(app);
  if (!slot) return fail(slot.error());
  const bool wanted = (*slot)->finishing == session->session_id;
  (*slot)->finishing.reset();
  if (wanted && !(*slot)->session)
    (*slot)->session = std::move(*session);
  else
    discarded = std::move(*session);
  slot->release();
  return {};
}

void end_finishing(const App& app, const std::string& id) {
  auto slot = lock_scroll_session(app);
  if (slot && (*slot)->finishing == id) (*slot)->finishing.reset();
}

}  // namespace

shell::Task<Result<CaptureRecord>> scroll_finish(App app, ScrollFinishServices services) {
  CaptureClaim claim = claim_capture(app.state);
  if (!claim) co_return fail("Finish the current capture first");

  auto taken = take_for_finish(app);
  if (!taken) co_return fail(taken.error());
  std::shared_ptr<ScrollSession> session = std::move(*taken);
  const std::string id = session->session_id;

  // The session stays shared with this task, so even a store that throws
  // (out of memory) leaves it here to be handed back.
  // Named: g++ 12 destroys a lambda written inside co_await twice.
  auto save = [app, session, store = services.store]() -> Result<CaptureRecord> {
    auto record = app.state.library.with_library([&] { return store(app, session->stitched); });
    // Freed here on the blocking pool rather than on the runtime.
    if (record) *session = ScrollSession{};
    return record;
  };
  auto stored = co_await app.runtime.run_blocking(std::move(save));
  if (!stored) {
    if (auto back = hand_back(app, std::move(session)); !back) co_return fail(back.error());
    co_return fail(stored.error());
  }
  end_finishing(app, id);
  session.reset();

  auto& windows = app.shell.windows();
  if (windows.exists(kScrollControlLabel)) (void)windows.hide(kScrollControlLabel);
  if (auto previewed = services.open_preview(app, *stored); !previewed)
    co_return fail(previewed.error());
  auto prefs = current_preferences(app.state);
  if (!prefs) co_return fail(prefs.error());
  if (!prefs->show_previews) {
    if (auto opened = co_await services.open_editor(app, stored->id); !opened)
      co_return fail(opened.error());
  }
  co_return *stored;
}

}  // namespace bm
