/*
 * Answers status queries with JSON built from two separate reads, first the session and then the
 * latest result, so a recording may end between them.
 */
#include "recording/status.hpp"

#include <chrono>

#include "recording/library.hpp"

namespace bm {

Result<Json> recording_status(const App& app) {
  bool active = false, stopping = false;
  Json session_id = nullptr, mode = nullptr;
  double elapsed = 0;
  auto read = app.state.recording.with_session([&](const std::optional<RecordingSession>& s) {
    if (!s) return;
    active = true;
    session_id = s->id;
    mode = s->mode;
    stopping = s->stop_state->load() != uint8_t(RecordingStopState::Running);
    // The thread sets this only after the countdown, so elapsed time stays 0 while the numbers are
    // still showing.
    if (s->started) {
      const auto since = std::chrono::steady_clock::now() - *s->started;
      if (since.count() > 0) elapsed = std::chrono::duration<double>(since).count();
    }
  });
  if (!read) return fail(read.error());
  Json result = nullptr;
  auto newest = app.state.recording.with_last([&](const std::optional<RecordingResult>& last) {
    // A result kept in memory wins over the stored recordings. If those cannot be read or there
    // are none, the result stays null and the query still succeeds.
    if (last) {
      result = recording_to_json(*last);
    } else if (auto all = read_recordings(app); all && !all->empty()) {
      result = recording_to_json(all->front());
    }
  });
  if (!newest) return fail(newest.error());
  Json out = Json::object();
  out["active"] = active;
  out["sessionId"] = session_id;
  out["mode"] = mode;
  out["stopping"] = stopping;
  out["elapsedSeconds"] = elapsed;
  out["result"] = std::move(result);
  return out;
}

Json recording_capabilities() {
  Json out = Json::object();
  out["wayland"] = false;
  out["regionAvailable"] = true;
  out["cursorAvailable"] = true;
  return out;
}

}  // namespace bm
