#pragma once
// The preferences in force. Reading, checking and storing them live in
// preferences.hpp; this is the record and the lock the program holds it in.
#include <cstdint>
#include <optional>
#include <string>

#include "core/guarded.hpp"

namespace bm {

struct Preferences {
  std::string region_shortcut = "Ctrl+Alt+S";
  std::optional<std::string> save_directory;
  bool launch_at_login = false;
  bool show_previews = true;
  std::optional<uint32_t> retention_days;
  uint32_t capture_delay_seconds = 0;
  bool operator==(const Preferences&) const = default;
};

inline Preferences default_preferences() {
  return Preferences{};
}

class PreferencesState {
 public:
  Result<Preferences> current() {
    return preferences_.with([](const Preferences& p) { return p; });
  }
  // Runs fn(preferences) under the lock.
  template <class F>
  auto with(F&& fn) {
    return preferences_.with(std::forward<F>(fn));
  }
  Status replace(Preferences next) {
    return preferences_.with([&](Preferences& p) { p = std::move(next); });
  }

  template <class Visit>
  void each_lock(Visit&& visit) {
    visit("preferences", preferences_);
  }

 private:
  Guarded<Preferences> preferences_{default_preferences(), lock_ranks::kField};
};

}  // namespace bm
