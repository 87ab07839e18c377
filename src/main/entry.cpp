#include "main/entry.hpp"

#include "desktop_update/http.hpp"

#include <cstdio>

#include "app/config.hpp"
#include "app/paths.hpp"
#include "capture/capture.hpp"
#include "main/command_table.hpp"
#include "main/editor.hpp"
#include "main/startup.hpp"
#include "main/tray.hpp"
#include "recording/session.hpp"
#include "scrolling/session.hpp"

namespace bm {

void wire_application(const App& app) {
  // The library reaches screen capture, which sits above it, through these.
  auto& neighbours = app.resources.neighbours;
  neighbours.scrolling_capture_active = [](const App& a) { return scrolling_capture_active(a); };
  neighbours.close_capture_preview = [](const App& a, std::string_view id) {
    return close_capture_preview(a, id);
  };
  auto& shell = app.shell;
  shell.set_command_handler(
      [app](shell::CommandRequest request) { return invoke_handler(app, std::move(request)); });
  shell.set_window_event_handler(
      [app](const shell::WindowEvent& event) { return on_window_event(app, event); });
  shell.set_tray_menu_handler([app](std::string_view id) { on_tray_menu_event(app, id); });
  shell.set_tray_icon_handler(
      [app](shell::TrayIconEventKind kind) { on_tray_icon_event(app, kind); });
  shell.set_shortcut_handler([app](const shell::Shortcut& shortcut, shell::ShortcutState s) {
    on_shortcut_event(app, shortcut, s);
  });
  // A frozen screen's answer buffer serves the next press.
  auto& state = app.state;
  shell.set_spent_bytes_handler(
      [&state](shell::Bytes&& bytes) { state.capture.frames.give_back_bytes(std::move(bytes)); });
}

int run_application(shell::Shell& shell, screen::Screen& screen,
                    const std::vector<std::string>& arguments, const RunOptions& options) {
  AppState state;
  Resources resources;
  (void)resources.update_config.with([&](auto& config) { config = options.update_config; });
  // Resolved and made once: every library path comes from here.
  auto library_root =
      options.library_root ? Result<std::filesystem::path>(*options.library_root) : data_dir();
  resources.library = library_root ? Result<LibraryLocation>(open_library(*library_root))
                                   : Result<LibraryLocation>(fail(library_root.error()));
  shell::Runtime runtime(options.workers, options.blocking_threads);
  resources.recording_clock = options.recording_clock;
  const App app{state, shell, runtime, screen, resources};

  wire_application(app);

  shell.post([&] {
    for (const auto& warning : options.startup_warnings) push_startup_warning(app, warning);
    if (auto ready = setup_app(app, arguments); !ready) {
      std::fprintf(stderr, "Failed to setup app: %s\n", ready.error().c_str());
      shell.exit(101);
      return;
    }
    if (options.on_ready) options.on_ready(app);
  });
  const int code = shell.run();
  cancel_http_transfers();
  // A recording still running is stopped and saved, and the thread, which
  // touches the shell and the state to its last step, ends before either goes.
  (void)request_recording_stop(app);
  state.recording.thread.join();
  runtime.shutdown();
  return code;
}

}  // namespace bm
