#pragma once
// Stop and cancel requests for the running recording.
#include "app/app.hpp"
#include "core/result.hpp"

namespace bm {

// Raises the session's stop state to `requested` (never lowers it).
// No session: nothing. A finished one: "Recording has already finished".
Status signal_recording(const App& app, RecordingStopState requested);
Status request_recording_stop(const App& app);
Status request_recording_cancel(const App& app);

}  // namespace bm
