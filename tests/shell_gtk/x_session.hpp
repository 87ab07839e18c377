#pragma once
// A private X server for tests and benchmarks: Xvfb on a free display number
// (-displayfd), optionally icewm for EWMH and a system tray. DISPLAY is set
// for the process while the session lives.
#include <sys/types.h>

#include <string>

namespace bm::test {

class XSession {
 public:
  XSession() = default;
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  static bool xvfb_installed();
  // Starts Xvfb; false (with `error()`) when it does not come up.
  bool start();
  // Starts icewm and waits until it owns the tray selection.
  bool start_window_manager();
  const std::string& display() const { return display_; }
  const std::string& error() const { return error_; }

 private:
  pid_t xvfb_ = -1;
  pid_t wm_ = -1;
  std::string display_;
  std::string error_;
};

// Runs a program with arguments (no shell) and waits; its exit status.
int run_program(const std::string& program, const std::string& arg1 = "",
                const std::string& arg2 = "", const std::string& arg3 = "");

// Re-executes the current program under dbus-run-session with the variables
// GUI tests need, once; returns only inside the session.
void enter_test_session(int argc, char** argv);

}  // namespace bm::test
