#include "app/main_window.hpp"

namespace bm {

void show_main_window(const App& app) {
  auto& windows = app.shell.windows();
  if (!windows.exists("main")) return;
  (void)windows.show("main");
  (void)windows.focus("main");
}

void show_editor_after_recording(const App& app) {
  if (app.state.recording_from_selection.load())
    (void)app.shell.events().emit_to("main", "open-recorder", nullptr);
  show_main_window(app);
}

}  // namespace bm
