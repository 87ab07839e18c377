#include <algorithm>

#include "app/capture_claim.hpp"
#include "app/main_window.hpp"
#include "capture/capture.hpp"
#include "capture/grab.hpp"
#include "preferences/preferences.hpp"
#include "scrolling/session.hpp"

namespace bm {

namespace {

bool is_allowed_delay(uint32_t seconds) {
  return seconds == 0 || seconds == 3 || seconds == 5 || seconds == 10;
}

// Steps 2 to 7.1 only read state; a broken lock is the one way they fail
// other than their own refusals.
Status check_no_recording(const App& app) {
  auto recording = app.state.recording.active();
  if (!recording) return fail(recording.error());
  if (*recording) return fail("Stop the recording before taking another capture");
  return {};
}

Status check_last_region(const App& app) {
  auto region = app.state.capture.last_region();
  if (!region) return fail(region.error());
  if (!*region) return fail("Capture a region first to repeat it");
  return {};
}

Result<std::optional<uint32_t>> running_countdown(const App& app) {
  return app.state.capture.with_countdown([](const std::optional<DelayedCapture>& countdown) {
    return countdown ? std::optional<uint32_t>(countdown->generation) : std::nullopt;
  });
}

Result<uint32_t> resolve_delay(const App& app, std::optional<uint32_t> requested) {
  if (requested) return *requested;
  auto prefs = current_preferences(app.state);
  if (!prefs) return fail(prefs.error());
  return prefs->capture_delay_seconds;
}

// What a failed grab leaves behind is undone: no overlay, no frozen screen,
// the windows back as they were. The claim may already sit in the frozen
// selection; it ends last either way.
void clean_up_failed_capture(const App& app, CaptureClaim claim) {
  if (app.shell.windows().exists("selection")) (void)app.shell.windows().hide("selection");
  (void)app.state.capture.with_selection([&](std::optional<PendingSelection>& pending) {
    if (!claim && pending) claim = std::move(pending->claim);
    pending.reset();
  });
  restore_after_capture(app, true, std::move(claim));
}

}  // namespace

shell::Task<Status> run_capture_request(App app, CaptureRequest request) {
  auto purpose = parse_capture_purpose(request.purpose.value_or("normal"));
  if (!purpose) co_return fail("Unknown capture purpose");
  if (auto idle = check_no_recording(app); !idle) co_return idle;
  if (scrolling_capture_active(app))
    co_return fail("Finish the scrolling capture before taking another capture");
  if (*purpose != CapturePurpose::Normal && request.mode != "region")
    co_return fail("Choose a region for this capture");
  auto mode = parse_capture_mode(request.mode);
  if (!mode) co_return fail("Unknown capture mode");
  if (*mode == CaptureMode::RepeatRegion) {
    if (auto region = check_last_region(app); !region) co_return region;
  }

  CaptureClaim claim = claim_capture(app.state);
  if (!claim) {
    // The slot belongs to the capture under way; a second request during its
    // countdown is the user asking to stop it.
    auto countdown = running_countdown(app);
    if (!countdown) co_return fail(countdown.error());
    if (*countdown) co_return cancel_capture_countdown(app, **countdown);
    co_return fail("Finish the current capture first (Escape cancels).");
  }

  auto delay = resolve_delay(app, request.delay_seconds);
  if (!delay || !is_allowed_delay(*delay))
    co_return fail(delay ? std::string("Delay must be 0, 3, 5, or 10 seconds") : delay.error());
  if (*delay > 0) {
    auto ended = co_await run_countdown(app, request.mode, *delay, std::move(claim));
    if (!ended) co_return fail(ended.error());
    if (!*ended) co_return Status{};  // cancelled
    claim = std::move(*ended);
  }

  // The claim stays in this frame while the job runs; the job moves it on.
  auto grab = [app, mode = *mode, source = request.source_id, purpose = *purpose, &claim] {
    return take_capture(app, mode, source, purpose, claim);
  };
  auto taken = co_await app.runtime.run_blocking(std::move(grab));
  if (!taken) {
    clean_up_failed_capture(app, std::move(claim));
    co_return fail(taken.error());
  }
  if (!*taken) co_return Status{};
  auto previewed = open_capture_preview(app, **taken, false);
  if (!previewed && app.state.capture.restore_main_after_capture.load()) {
    // The capture is stored and its claim already ended: another
    // capture may have begun, so only the editor comes back; its overlay,
    // frozen screen and claim are left alone.
    show_main_window(app);
  }
  co_return previewed;
}

void restore_after_capture(const App& app, bool restore, CaptureClaim claim) {
  auto& windows = app.shell.windows();
  // A preview whose page has not drawn yet would show empty; its own
  // preview_ready shows it. Windows gone since are forgotten here.
  std::vector<std::string> loading;
  (void)app.state.previews.with_loading([&](std::vector<std::string>& labels) {
    std::erase_if(labels, [&](const std::string& label) { return !windows.exists(label); });
    loading = labels;
  });
  for (const auto& label : windows.labels())
    if (label.starts_with("capture-") && std::ranges::find(loading, label) == loading.end())
      (void)windows.show(label);
  if (restore && app.state.capture.restore_main_after_capture.load()) show_main_window(app);
  claim.release();
}

}  // namespace bm
