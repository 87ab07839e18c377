#pragma once
// Taking the one capture slot (CaptureState::busy) as a CaptureClaim.
#include "capture/capture_state.hpp"

namespace bm {

struct AppState;

// The slot when it is free; an empty claim when another claim holds it.
CaptureClaim claim_capture(AppState& state);

// The slot, held or not, taken over so the caller ends it: the way out that a
// cancel without a generation gives the user when a capture is stuck. A
// former holder's token still clears the flag when it ends.
CaptureClaim take_over_capture_claim(AppState& state);

}  // namespace bm
