#include "scrolling/session.hpp"

namespace bm {

// Placeholder until the scrolling session can start; the selection reports
// this text to the user.
Status start_scrolling_session(const App&, RgbaBitmap, uint32_t, screen::Region) {
  return fail("Scrolling capture is not available yet");
}

}  // namespace bm
