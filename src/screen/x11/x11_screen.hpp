#pragma once
// The screen of an X11 desktop, through a connection of its own (separate from
// the toolkit's): RandR monitors, EWMH window lists, XShm grabs, the XFixes
// cursor image.
//
// Display ids are the monitors' RandR name atoms (stable while the server
// runs). Xlib's error handler is process-wide: ours keeps the errors of our
// connection as texts and passes every other connection's errors on to the
// handler installed before it, so the toolkit's handler should chain as well.
#include <memory>
#include <string_view>

#include "screen/screen.hpp"

namespace bm::screen {

// An empty name means $DISPLAY. `use_shm` false grabs with XGetImage only.
Result<std::unique_ptr<Screen>> open_x11_screen(std::string_view display_name = {},
                                                bool use_shm = true);

}  // namespace bm::screen
