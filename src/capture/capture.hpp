#pragma once
// Screen capture: the capture request and its common ending. The selection
// overlay, previews, countdown and sources have headers of their own, which
// this one brings along for callers that need the whole service.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "capture/countdown.hpp"
#include "capture/previews.hpp"
#include "capture/selection.hpp"
#include "core/result.hpp"
#include "shell/runtime.hpp"

namespace bm {

struct CaptureRequest {
  std::string mode;  // "region", "screen", "window", "repeat-region"
  std::optional<uint32_t> source_id;
  std::optional<uint32_t> delay_seconds;  // absent: the preferences' delay
  std::optional<std::string> purpose;     // "normal" (absent), "scroll", "record"
};

// Checks the request, claims the capture slot, counts down when delayed and takes
// the capture on the blocking pool. Completes once the capture is stored and
// previewed, once a region's overlay is prepared, or when the countdown was
// cancelled.
shell::Task<Status> run_capture_request(App app, CaptureRequest request);

// The common end of a capture: shows the "capture-" windows again, shows
// "main" when `restore` is on and it was visible when the grab began, and
// ends the capture's claim.
void restore_after_capture(const App& app, bool restore, CaptureClaim claim);

}  // namespace bm
