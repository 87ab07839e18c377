#pragma once
// What the pages ask about recording: the running one and the latest result,
// and what this platform offers.
#include "app/app.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace bm {

// {active, sessionId, mode, stopping, elapsedSeconds, result}, in that order.
Result<Json> recording_status(const App& app);
// {wayland: false, regionAvailable: true, cursorAvailable: true}.
Json recording_capabilities();

}  // namespace bm
