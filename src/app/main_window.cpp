#include "app/main_window.hpp"

namespace bm {

void show_main_window(const App& app) {
  auto& windows = app.shell.windows();
  if (!windows.exists("main")) return;
  (void)windows.show("main");
  (void)windows.focus("main");
}

}  // namespace bm
