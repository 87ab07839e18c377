#pragma once
// The global shortcuts: whether the stop-recording shortcut holds its keys,
// and the window whose page records a shortcut while they are paused for it.
#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "core/guarded.hpp"

namespace bm {

class ShortcutsState {
 public:
  std::atomic<bool> stop_registered{false};

  // The window the shortcuts are paused for; none: they hold their keys.
  Status set_paused_for(std::optional<std::string> window) {
    return paused_for_.with([&](std::optional<std::string>& owner) { owner = std::move(window); });
  }
  // Forgets the pause when it is `window`'s; whether it was.
  Result<bool> end_pause_of(std::string_view window) {
    return paused_for_.with([&](std::optional<std::string>& owner) {
      if (owner != window) return false;
      owner.reset();
      return true;
    });
  }

  template <class Visit>
  void each_lock(Visit&& visit) {
    visit("shortcuts_paused_for", paused_for_);
  }
  template <class Visit>
  void each_flag(Visit&& visit) {
    visit("stop_shortcut_registered", stop_registered);
  }

 private:
  Guarded<std::optional<std::string>> paused_for_{lock_ranks::kField};
};

}  // namespace bm
