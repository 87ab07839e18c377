#include "recording/status.hpp"

#include <chrono>

#include "recording/library.hpp"

namespace bm {

Result<Json> recording_status(const App& app) {
  bool active = false, stopping = false;
  Json session_id = nullptr, mode = nullptr;
  double elapsed = 0;
  {
    auto session = app.state.recording_session.lock();
    if (!session) return fail(session.error());
    if (const auto& s = **session) {
      active = true;
      session_id = s->id;
      mode = s->mode;
      stopping = s->stop_state->load() != uint8_t(RecordingStopState::Running);
      if (s->started) {
        const auto since = std::chrono::steady_clock::now() - *s->started;
        if (since.count() > 0) elapsed = std::chrono::duration<double>(since).count();
      }
    }
  }
  Json result = nullptr;
  {
    auto last = app.state.last_recording.lock();
    if (!last) return fail(last.error());
    if (**last) {
      result = recording_to_json(***last);
    } else if (auto all = read_recordings(app); all && !all->empty()) {
      result = recording_to_json(all->front());
    }
  }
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
