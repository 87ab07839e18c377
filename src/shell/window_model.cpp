/*
 * Keeps one record per window label in a map behind a single mutex; lookups hand out copies, which
 * stay valid after the lock is released but may by then be out of date.
 */
#include "shell/window_model.hpp"

#include <fmt/format.h>

namespace bm::shell {

Status WindowModel::add(const WindowOptions& options, bool focused) {
  std::lock_guard hold(mutex_);
  // Checked under the same lock as the insertion, so two adds of one label cannot both succeed;
  // emplace alone would silently keep the old record.
  if (windows_.contains(options.label))
    return fail(fmt::format("a window with label `{}` already exists", options.label));
  ModelWindow w;
  w.options = options;
  w.state.label = options.label;
  w.state.visible = options.visible;
  w.state.focused = focused;
  // An unset position becomes 0 here, while the stored options still show it as unset.
  w.state.outer = {options.x.value_or(0), options.y.value_or(0), options.width, options.height};
  w.ignore_cursor_events = options.ignore_cursor_events;
  w.inner_width = options.width;
  w.inner_height = options.height;
  windows_.emplace(options.label, std::move(w));
  return {};
}

bool WindowModel::remove(std::string_view label) {
  std::lock_guard hold(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  windows_.erase(it);
  return true;
}

bool WindowModel::contains(std::string_view label) const {
  std::lock_guard hold(mutex_);
  return windows_.contains(label);
}

std::optional<WindowState> WindowModel::state(std::string_view label) const {
  // The mutex is not recursive, so an update run by change or with_all must not call this.
  std::lock_guard hold(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second.state;
}

std::optional<ModelWindow> WindowModel::window(std::string_view label) const {
  std::lock_guard hold(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> WindowModel::labels() const {
  std::lock_guard hold(mutex_);
  std::vector<std::string> out;
  out.reserve(windows_.size());
  // Map order: labels come out sorted, not in order of creation.
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

}  // namespace bm::shell
