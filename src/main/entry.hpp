#pragma once
// The back end's life on a given shell and screen: AppState, the runtime,
// the handlers, setup on the UI thread, the event loop. The real executable
// and the page driver both start through here.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"

namespace bm {

struct RunOptions {
  unsigned workers = 4;
  unsigned blocking_threads = 4;
  // Called on the UI thread after setup succeeded (the page driver starts
  // reading its input then).
  std::function<void(const App&)> on_ready;
  // A test's update configuration (Resources::update_config); the shipped
  // program passes none.
  std::optional<UpdateConfig> update_config;
  // The library's root, resolved by the caller; empty: data_dir().
  std::optional<std::filesystem::path> library_root;
  // What recordings pace themselves by (the page driver's fast clock); null:
  // the system's monotonic clock.
  RecordingClock* recording_clock = nullptr;
  // Found before the application existed (the shell's set-up); shown first
  // among the start-up warnings.
  std::vector<std::string> startup_warnings;
};

// Connects a back end as the program runs it: the library's neighbours in
// `app.resources` and every handler the shell calls. The tests' world wires
// itself through here too.
void wire_application(const App& app);

// Returns the exit code: 0 after a normal quit, 101 when setup fails.
int run_application(shell::Shell& shell, screen::Screen& screen,
                    const std::vector<std::string>& arguments, const RunOptions& options = {});

}  // namespace bm
