#pragma once
// The recording session: at most one recording at a time, with a stop state
// shared by every copy of the session and by the recording thread.
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "core/result.hpp"

namespace bm {

inline constexpr const char* kRecordingNeedsStopText =
    "Recording needs a tray icon or Ctrl+Alt+Shift+R stop shortcut on this desktop";

// Stores a new session of `mode` (fresh id, not started, Running) and
// returns a copy. Refuses when the user could not stop it, or while another
// session exists.
Result<RecordingSession> begin_recording_session(const App& app, std::string mode);
// Empties recording_session when it still holds the session `id`; anything
// else (another session, none, a broken lock) is left alone.
void clear_recording_session(const App& app, std::string_view id);

// Raises the session's stop state to `requested` (never lowers it).
// No session: nothing. A finished one: "Recording has already finished".
Status signal_recording(const App& app, RecordingStopState requested);
Status request_recording_stop(const App& app);
Status request_recording_cancel(const App& app);

inline RecordingStopState stop_state_of(const std::atomic<uint8_t>& stop) {
  return RecordingStopState(stop.load());
}

}  // namespace bm
