#pragma once
// A real shell on the test's own X server, with small test pages served from
// memory and a command handler that records what the pages report.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "core/json.hpp"
#include "main/temp_home.hpp"
#include "screen/xvfb.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "test_session.hpp"
#include "x_needed.hpp"

namespace bm::test {

// The process's X server, started on first use and named by DISPLAY; null when
// Xvfb is missing or it (or the window manager) did not come up, and then
// `x_session_why()` says which.
Xvfb* x_session(bool window_manager);
const std::string& x_session_why();

// The policy the program serves, with this shell's scheme names; the test
// pages also fetch() the local-file scheme.
inline constexpr const char* kTestPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: brindlemoor-file: {loopback-origin}; "
    "media-src 'self' brindlemoor-file: {loopback-origin}; "
    "connect-src brindlemoor-file: {loopback-origin} 'self'; object-src 'none'; "
    "base-uri 'self'; frame-ancestors 'none'";

// The shell's window with this title, or null.
GtkWidget* window_titled(const std::string& title);

struct Harness {
  explicit Harness(std::map<std::string, std::string> extra_assets = {},
                   std::filesystem::path web_extension_dir = {}, std::string policy = kTestPolicy);
  ~Harness();

  // Iterates the UI loop until pred() holds; false on timeout.
  bool pump_until(const std::function<bool()>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void pump_for(std::chrono::milliseconds duration);
  // What pages reported under "label:key", in arrival order.
  const std::vector<Json>& reports(const std::string& key) { return reports_[key]; }
  bool reported(const std::string& key) { return !reports_[key].empty(); }
  Json first(const std::string& key) { return reports_[key].at(0); }
  Status open(const std::string& label, const std::string& url, bool visible = false);
  // Runs a program (no shell) while the UI loop keeps going, so it can talk
  // to this process's windows and selections; its standard output.
  std::string output_of(const std::vector<std::string>& argv);

  bm::testing::TempDir library{"shell-gtk"};
  std::unique_ptr<shell::Shell> shell;
  Json file_cases = Json::array();
  std::map<std::string, std::vector<Json>> reports_;
  std::function<bool(shell::CommandRequest&)> extra_command;
};

}  // namespace bm::test
