#pragma once
// An X server of the test's (or benchmark's) own: Xvfb on a display number it
// picks itself (-displayfd), optionally with icewm for the EWMH properties and
// a system tray. The one harness of the C++ tests that need X.
// Both are stopped when the object goes away.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bm::test {

class Xvfb {
 public:
  // Null when Xvfb is not installed or does not come up; `why` says which.
  static std::unique_ptr<Xvfb> start(const std::string& screen = "1920x1080x24",
                                     std::string* why = nullptr);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& name() const { return name_; }  // ":93"

  // Starts icewm and waits until it announces itself on the root window and
  // holds the tray selection.
  bool start_window_manager(std::string* why = nullptr);
  // Starts a program on this display, `env` ("NAME=value") added to the
  // environment; it is stopped before the server. False when it is not installed.
  bool run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
           std::string* why = nullptr);

 private:
  Xvfb(pid_t server, std::string name) : server_(server), name_(std::move(name)) {}
  pid_t server_;
  pid_t window_manager_ = -1;
  std::vector<pid_t> programs_;
  std::string name_;
};

// True on the first `done()` that holds, false when `limit` passed first.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace bm::test
