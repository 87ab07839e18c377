#pragma once
// The preview windows: the captures they show, oldest first, and the labels
// of those whose page has not yet said it is ready (the end of a capture
// leaves them hidden).
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/guarded.hpp"

namespace bm {

class PreviewsState {
 public:
  // Runs fn(ids) on the ids of the captures previewed, oldest first.
  template <class F>
  auto with_open(F&& fn) {
    return open_.with(std::forward<F>(fn));
  }
  Result<std::vector<std::string>> open() {
    return open_.with([](const std::vector<std::string>& ids) { return ids; });
  }
  Result<bool> is_open(std::string_view id) {
    return open_.with([&](const std::vector<std::string>& ids) {
      return std::find(ids.begin(), ids.end(), id) != ids.end();
    });
  }
  Status forget_all() {
    return open_.with([](std::vector<std::string>& ids) { ids.clear(); });
  }
  Status forget(std::string_view id) {
    return open_.with([&](std::vector<std::string>& ids) { std::erase(ids, std::string(id)); });
  }

  // Runs fn(labels) on the labels of the previews still loading.
  template <class F>
  auto with_loading(F&& fn) {
    return loading_.with(std::forward<F>(fn));
  }
  Status note_loading(std::string label) {
    return loading_.with(
        [&](std::vector<std::string>& labels) { labels.push_back(std::move(label)); });
  }
  Status loaded(std::string_view label) {
    return loading_.with(
        [&](std::vector<std::string>& labels) { std::erase(labels, std::string(label)); });
  }

  template <class Visit>
  void each_lock(Visit&& visit) {
    visit("preview_windows", open_);
    visit("loading_previews", loading_);
  }

 private:
  Guarded<std::vector<std::string>> open_{lock_ranks::kField};
  Guarded<std::vector<std::string>> loading_{lock_ranks::kField};
};

}  // namespace bm
