#pragma once
// The thread-safe model of every window, kept by both shells: queries answer
// from it at once on any thread, while the windows themselves change on the UI
// thread. Each shell writes a change here first, then queues the real one.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "shell/shell.hpp"

namespace bm::shell {

struct ModelWindow {
  WindowOptions options;  // as created
  WindowState state;
  bool ignore_cursor_events = false;
  uint32_t inner_width = 0;  // the page's size, frame excluded
  uint32_t inner_height = 0;
};

class WindowModel {
 public:
  using Map = std::map<std::string, ModelWindow, std::less<>>;

  // A window as its options describe it, focused or not; fails when the
  // label is taken.
  Status add(const WindowOptions& options, bool focused = false);
  // False when there was no such window.
  bool remove(std::string_view label);

  bool contains(std::string_view label) const;
  std::optional<WindowState> state(std::string_view label) const;
  std::optional<ModelWindow> window(std::string_view label) const;
  std::vector<std::string> labels() const;

  // Runs update(window) under the lock; false when there is no such window.
  template <class F>
  bool change(std::string_view label, F&& update) {
    std::lock_guard hold(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    update(it->second);
    return true;
  }
  // Runs fn(all windows) under the lock, for changes that touch several.
  template <class F>
  decltype(auto) with_all(F&& fn) {
    std::lock_guard hold(mutex_);
    return fn(windows_);
  }

 private:
  mutable std::mutex mutex_;
  Map windows_;
};

}  // namespace bm::shell
