#pragma once
// Start-up and shut-down: the warnings start-up leaves for the main page, and
// a quit asked for while a recording still runs.
#include <atomic>
#include <optional>
#include <string>

#include "core/guarded.hpp"

namespace bm {

class StartupState {
 public:
  std::atomic<bool> quit_requested{false};

  // Adds a line to the warnings.
  Status add_warning(std::string text) {
    return warnings_.with([&](std::optional<std::string>& warnings) {
      if (!warnings)
        warnings = std::move(text);
      else
        warnings->append("\n").append(text);
    });
  }
  Result<std::optional<std::string>> warnings() {
    return warnings_.with([](const std::optional<std::string>& warnings) { return warnings; });
  }

  template <class Visit>
  void each_lock(Visit&& visit) {
    visit("startup_warnings", warnings_);
  }
  template <class Visit>
  void each_flag(Visit&& visit) {
    visit("quit_requested", quit_requested);
  }

 private:
  Guarded<std::optional<std::string>> warnings_{lock_ranks::kField};
};

}  // namespace bm
