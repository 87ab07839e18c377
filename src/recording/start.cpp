/*
 * Carries a recording from request to running thread. A screen or window request begins its
 * session first, resolves its source through the runtime's blocking call and then launches. A
 * region request only parks its options in the recording state and arms the overlay;
 * start_region_recording later picks them up and joins the same launch. Until the recording thread
 * has started, each failing step has to give back what was set up, because the end sequence that
 * normally does so lives in that thread.
 */
#include "recording/start.hpp"

#include <system_error>

#include <fmt/format.h>

#include "app/capture_claim.hpp"
#include "app/main_window.hpp"
#include "capture/capture.hpp"
#include "capture/countdown.hpp"
#include "recording/library.hpp"
#include "recording/options.hpp"
#include "recording/session.hpp"
#include "recording/thread.hpp"
#include "recording/windows.hpp"
#include "scrolling/session.hpp"

namespace bm {

namespace fs = std::filesystem;

namespace {

// Undoes a launch whose windows could not be prepared.
Status window_failure(const App& app, const std::string& id, std::string message) {
  app.state.recording.countdown = false;
  sync_countdown_escape(app);
  clear_recording_session(app, id);
  // Hides the border and controls but not the countdown, so a caller that fails after the
  // countdown is up hides that window itself.
  set_recording_mode(app, false);
  show_editor_after_recording(app);
  return fail(std::move(message));
}

Status place_controls(const App& app) {
  auto& windows = app.shell.windows();
  if (!windows.exists(kControlsLabel)) {
    // Its close guard is the window-event handler, which knows the label.
    if (auto built = windows.create(controls_window_options()); !built) return built;
  }
  auto monitor = app.shell.windows().primary_monitor();
  if (!monitor) return fail(monitor.error());
  // Having no primary monitor is not a failure: the controls stay where they are and the launch
  // goes on.
  if (!*monitor) return {};
  // With a work area of 1920 x 1040 at (0, 0) and scale 1.5, the offsets are 462 and 141, which
  // puts the controls at (1458, 899).
  const Point at = controls_position((*monitor)->work_area, (*monitor)->scale);
  return windows.set_position(kControlsLabel, at.x, at.y);
}

Status place_border(const App& app, const Rect& region) {
  auto& windows = app.shell.windows();
  if (auto built = ensure_window(app, border_window_options()); !built) return built;
  if (auto through = windows.set_ignore_cursor_events(kBorderLabel, true); !through) return through;
  // The window is built with size 0 x 0 and kept between recordings, so each launch sets both
  // position and size. A region of 800 x 600 at (100, 200) gives 806 x 606 at (97, 197).
  const Rect r = border_rect(region);
  if (auto moved = windows.set_position(kBorderLabel, r.x, r.y); !moved) return moved;
  return windows.set_size(kBorderLabel, r.width, r.height);
}

Status show_countdown(const App& app) {
  auto& windows = app.shell.windows();
  if (auto built = ensure_window(app, countdown_window_options()); !built) return built;
  if (auto centred = windows.center(kCountdownLabel); !centred) return centred;
  // Its first number before it shows, not the last of an earlier recording.
  (void)app.shell.events().emit_to(kCountdownLabel, "record-countdown-tick",
                                   Json(kCountdownSeconds));
  if (auto shown = windows.show(kCountdownLabel); !shown) return shown;
  // Escape cancels while it counts, held alone, so the user's program keeps
  // the focus.
  app.state.recording.countdown = true;
  sync_countdown_escape(app);
  return {};
}

// What a source records, in the words of start_recording.
std::string mode_of(const RecordingSource& source) {
  // The kind is tested first, so a window source is "window" whatever its region holds.
  if (source.kind == RecordingSourceKind::Window) return "window";
  return source.region ? "region" : "screen";
}

}  // namespace

Status launch_recording(const App& app, RecordingSource source, const Options& options,
                        std::optional<RecordingSession> session, std::optional<Rect> border) {
  // The first checks return without touching a session passed in; start_recording clears its own
  // when the launch fails.
  if (auto valid = validate_recording_options(options.fps, options.max_width); !valid) return valid;
  // One working way to stop is required, shortcut or tray. The controls window does not count,
  // since the recording thread carries on when it cannot be shown.
  if (!app.state.shortcuts.stop_registered.load() && !app.state.tray.available.load())
    return fail(kRecordingNeedsStopText);
  if (!session) {
    auto begun = begin_recording_session(app, mode_of(source));
    if (!begun) return fail(begun.error());
    session = std::move(*begun);
  }
  const std::string id = session->id;
  // Enough only while no window or tray state has changed; after set_recording_mode below,
  // failures go through window_failure instead.
  auto undo = [&](std::string message) -> Status {
    clear_recording_session(app, id);
    return fail(std::move(message));
  };

  auto folder = recordings_dir(app);
  if (!folder) return undo(folder.error());
  const std::string extension = format_of(options) == RecordingFormat::Gif ? "gif" : "mp4";
  const fs::path media = *folder / (id + "." + extension);
  fs::path thumbnail = media;
  thumbnail.replace_extension("png");
  // With no last result, recording_status falls back to the stored recordings until the thread
  // sets a new one.
  if (auto last = app.state.recording.set_last(std::nullopt); !last) return undo(last.error());

  set_recording_mode(app, true);
  // Has to come before the countdown is shown, or it would hide that too. The controls and border
  // are only placed here; the thread shows them once the count is over.
  for (const std::string& label : app.shell.windows().labels())
    (void)app.shell.windows().hide(label);
  if (auto placed = place_controls(app); !placed) return window_failure(app, id, placed.error());
  if (border) {
    if (auto placed = place_border(app, *border); !placed)
      return window_failure(app, id, placed.error());
  }
  if (auto shown = show_countdown(app); !shown) return window_failure(app, id, shown.error());

  // The job shares the session's stop state, so a stop or cancel made through the session is seen
  // by the thread.
  RecordingJob job{app,
                   id,
                   media,
                   thumbnail,
                   session->stop_state,
                   std::make_unique<ScreenFrameSource>(app.screen, source),
                   border,
                   options,
                   app.resources.recording_clock};
  try {
    // Once this returns, the thread owns the clean-up: it clears the session, leaves recording
    // mode and brings the editor back, so nothing after it may undo the launch.
    start_recording_thread(std::move(job));
  } catch (const std::system_error& e) {
    // Nothing runs to end this recording: undo it like a window failure.
    if (app.shell.windows().exists(kCountdownLabel))
      (void)app.shell.windows().hide(kCountdownLabel);
    return window_failure(
        app, id, fmt::format("Could not start the recording thread: {}", e.code().message()));
  }
  (void)app.shell.events().emit("recording-started", Json(id));
  return {};
}

// The parameters are taken by value because the coroutine suspends, and references to a caller's
// temporaries could dangle by the time it resumes.
shell::Task<Status> start_recording(App app, std::string caller, std::string mode,
                                    std::optional<uint32_t> source_id, Options options) {
  if (auto valid = validate_recording_options(options.fps, options.max_width); !valid)
    co_return valid;
  if (scrolling_capture_active(app))
    co_return fail("Finish the scrolling capture before recording");
  if (app.state.capture.busy.load()) co_return fail("Finish the current capture before recording");
  {
    auto recording = app.state.recording.active();
    if (!recording) co_return fail(recording.error());
    if (*recording) co_return fail("Stop the current recording first");
  }
  // Set only after the refusals above, so a request rejected because a recording is active leaves
  // that recording's value alone.
  app.state.recording.from_selection.exchange(caller == "selection");

  if (mode == "region") {
    // Stored before the overlay is armed, because start_region_recording reads them once a region
    // is chosen. If arming fails they are withdrawn, so they cannot linger for a later region.
    if (auto pending = app.state.recording.set_pending_options(options); !pending)
      co_return fail(pending.error());
    CaptureRequest request{"region", std::nullopt, 0u, "record"};
    auto armed = co_await run_capture_request(app, std::move(request));
    if (armed) co_return Status{};
    if (auto pending = app.state.recording.set_pending_options(std::nullopt); !pending)
      co_return fail(pending.error());
    co_return armed;
  }
  if (mode != "screen" && mode != "window") co_return fail("Choose a region, window, or display");

  // Held while the source is found and the recording launched; every way
  // out of this function ends it.
  CaptureClaim claim = claim_capture(app.state);
  if (!claim) co_return fail("Finish the current capture before recording");
  // Begun before the lookup so that a cancel has a stop state to set while the source is still
  // being found; that state is checked again after the await.
  auto session = begin_recording_session(app, mode);
  if (!session) co_return fail(session.error());
  // This moves mode away, so nothing below may read it.
  auto lookup = [screen = &app.screen, mode = std::move(mode), source_id,
                 cursor = options.show_cursor] {
    return resolve_recording_source(*screen, mode, source_id, cursor);
  };
  auto source = co_await app.runtime.run_blocking(std::move(lookup));
  // Failures are collected rather than returned at once, so that all of them pass the release and
  // the session clean-up below.
  Status outcome;
  if (!source)
    outcome = fail(source.error());
  else if (stop_state_of(*session->stop_state) != RecordingStopState::Running)
    outcome = fail("Recording cancelled while preparing");
  else
    outcome = launch_recording(app, std::move(*source), options, *session, std::nullopt);
  claim.release();
  if (!outcome) clear_recording_session(app, session->id);
  co_return outcome;
}

Status start_region_recording(const App& app, uint32_t display_id, const screen::Region& region) {
  auto taken = app.state.recording.take_pending_options();
  if (!taken) return fail(taken.error());
  const std::optional<Options> options = std::move(*taken);
  // No defaults stand in for missing options: without those stored when the region was armed, the
  // launch is refused.
  if (!options) return fail("Recording options were lost");
  auto displays = app.screen.displays();
  if (!displays) return fail(displays.error());
  const screen::Display* display = nullptr;
  // The display may have gone since the overlay was armed, so it is looked up afresh.
  for (const auto& d : *displays)
    if (d.id == display_id) {
      display = &d;
      break;
    }
  if (!display) return fail("Display unavailable");
  auto bounds = app.screen.display_bounds(display_id);
  if (!bounds) return fail(bounds.error());
  RecordingSource source{RecordingSourceKind::Display, display_id, region, options->show_cursor};
  // The region is relative to its display, the border to the virtual screen. Adding as unsigned
  // wraps instead of overflowing a signed value: a display at x = -1920 with region x = 100 gives
  // -1820.
  const Rect border{static_cast<int32_t>(uint32_t(bounds->x) + region.x),
                    static_cast<int32_t>(uint32_t(bounds->y) + region.y), region.width,
                    region.height};
  // With no session passed, the launch begins one, and mode_of names it "region" because the
  // source carries a region.
  return launch_recording(app, source, *options, std::nullopt, border);
}

}  // namespace bm
