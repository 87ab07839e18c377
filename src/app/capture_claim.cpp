/*
 * Turns the busy flag into an owning token; the atomic exchange lets one of several simultaneous
 * claimants win.
 */
#include "app/capture_claim.hpp"

#include "app/app_state.hpp"

namespace bm {

CaptureClaim claim_capture(AppState& state) {
  if (state.capture.busy.exchange(true)) return CaptureClaim();
  return CaptureClaim(&state.capture.busy);
}

CaptureClaim take_over_capture_claim(AppState& state) {
  return CaptureClaim(&state.capture.busy);
}

}  // namespace bm
