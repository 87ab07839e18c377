/*
 * Makes the main window on demand and brings it to the front, ignoring failures to show or focus
 * it.
 */
#include "app/main_window.hpp"

#include "app/config.hpp"

namespace bm {

Status ensure_main_window(const App& app) {
  return shell::ensure_window(app.shell.windows(), main_window_options());
}

void show_main_window(const App& app) {
  auto& windows = app.shell.windows();
  // A failed build matters only when no such window exists.
  if (!ensure_main_window(app) && !windows.exists("main")) return;
  (void)windows.show("main");
  (void)windows.focus("main");
}

void show_editor_after_recording(const App& app) {
  if (app.state.recording.from_selection.load())
    (void)app.shell.events().emit_to("main", "open-recorder", nullptr);
  show_main_window(app);
}

}  // namespace bm
