#include "recording/session.hpp"

namespace bm {

Status signal_recording(const App& app, RecordingStopState requested) {
  auto session = app.state.recording_session.lock();
  if (!session) return fail(session.error());
  if (!**session) return {};
  auto& state = *(**session)->stop_state;
  uint8_t current = state.load();
  if (current == uint8_t(RecordingStopState::Finished)) return fail("Recording has already finished");
  const auto wanted = uint8_t(requested);
  while (current < wanted && !state.compare_exchange_weak(current, wanted)) {
    if (current == uint8_t(RecordingStopState::Finished))
      return fail("Recording has already finished");
  }
  return {};
}

Status request_recording_stop(const App& app) {
  return signal_recording(app, RecordingStopState::StopRequested);
}

Status request_recording_cancel(const App& app) {
  return signal_recording(app, RecordingStopState::CancelRequested);
}

}  // namespace bm
