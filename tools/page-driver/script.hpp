#pragma once
// The {"driver": ...} lines that script the in-memory platform.
#include <functional>

#include "app/app.hpp"
#include "core/json.hpp"
#include "recording/clock.hpp"
#include "screen/fake/fake_screen.hpp"
#include "shell/fake/fake_shell.hpp"

namespace bm::driver {

// The recording clock of the driven back end: the system's until a
// {"driver":"recording-clock","fast":true} line makes every pause return at
// once (a two-minute recording then takes moments).
class DriverClock final : public RecordingClock {
 public:
  TimePoint now() override { return fast_ ? fake_.now() : system_recording_clock().now(); }
  void sleep_until(TimePoint deadline) override {
    if (fast_)
      fake_.sleep_until(deadline);
    else
      system_recording_clock().sleep_until(deadline);
  }
  void set_fast(bool fast) { fast_ = fast; }

 private:
  std::atomic<bool> fast_{false};
  FakeRecordingClock fake_;
};

// Runs one driver line; the reply line, or null for none. `settle` waits for
// every pending answer and the UI queue.
Json run_script(const App& app, shell::FakeShell& shell, screen::FakeScreen& screen,
                const Json& line, const std::function<void()>& settle);

}  // namespace bm::driver
