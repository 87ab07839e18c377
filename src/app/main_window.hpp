#pragma once
#include "app/app.hpp"

namespace bm {

// The tray icon's tooltip outside a recording.
inline constexpr const char* kTrayTooltip = "Brindlemoor Capture";

// Makes "main" (hidden) unless it exists. Start-up makes it once the tray
// icon shows; anything that shows it earlier makes it then.
Status ensure_main_window(const App& app);

// Shows, unminimises and focuses "main", made first if need be; each step is
// tried even when the one before failed.
void show_main_window(const App& app);

// After a recording ends or fails to start: "open-recorder" to "main" when the
// recording began in the selection window, then show_main_window.
void show_editor_after_recording(const App& app);

}  // namespace bm
