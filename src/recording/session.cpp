/*
 * Starts, signals and clears the single session kept in the app state, doing each change under its
 * lock. The copy handed out at the start shares its stop_state pointer with the stored session, so
 * a later signal reaches the recording thread through either.
 */
#include "recording/session.hpp"

#include <utility>

#include "core/ids.hpp"

namespace bm {

Result<RecordingSession> begin_recording_session(const App& app, std::string mode) {
  // Read before any lock, so this answer wins over the ones below.
  if (!app.state.shortcuts.stop_registered.load() && !app.state.tray.available.load())
    return fail(kRecordingNeedsStopText);
  auto begun = app.state.recording.with_session(
      [&](std::optional<RecordingSession>& session) -> Result<RecordingSession> {
        if (session) return fail("Stop the current recording first");
        RecordingSession fresh;
        fresh.id = new_id();
        fresh.mode = std::move(mode);
        session = fresh;
        return fresh;
      });
  if (!begun) return fail(begun.error());
  return *begun;
}

void clear_recording_session(const App& app, std::string_view id) {
  (void)app.state.recording.with_session([&](std::optional<RecordingSession>& session) {
    // The id check keeps a late cleanup of an ended recording from removing a newer session.
    if (session && session->id == id) session.reset();
  });
}

Status signal_recording(const App& app, RecordingStopState requested) {
  auto signalled = app.state.recording.with_session(
      [&](const std::optional<RecordingSession>& session) -> Status {
        if (!session) return {};
        auto& state = *session->stop_state;
        uint8_t current = state.load();
        const auto wanted = uint8_t(requested);
        while (true) {
          if (current >= uint8_t(RecordingStopState::Finished))
            return fail("Recording has already finished");
          // A failed exchange reloads current, so both checks run again on the newest value. A
          // stop (1) after a cancel (2) succeeds without changing anything.
          if (current >= wanted || state.compare_exchange_weak(current, wanted)) return {};
        }
      });
  // The outer result tells whether the session could be reached, the inner one how the signal
  // went.
  if (!signalled) return fail(signalled.error());
  return *signalled;
}

Status request_recording_stop(const App& app) {
  return signal_recording(app, RecordingStopState::StopRequested);
}

Status request_recording_cancel(const App& app) {
  return signal_recording(app, RecordingStopState::CancelRequested);
}

}  // namespace bm
