#pragma once
// The library's state: the lock that orders every change of its folders, the
// capture the editor shows, the JPEG prepared for the next export, and the
// newest project save of each capture.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/guarded.hpp"

namespace bm {

// A stored edit's JPEG export, encoded from the edit's pixels while its PNG
// was written, for the export the page said would follow.
struct PreparedJpeg {
  std::string id;
  uint8_t quality = 0;
  std::shared_ptr<const std::vector<uint8_t>> bytes;
};

class LibraryState {
 public:
  // Runs fn() holding the library lock (with_lock's rules).
  template <class F>
  auto with_library(F&& fn) {
    return with_lock(library_, std::forward<F>(fn));
  }
  // The library lock, held until the guard ends.
  Result<GuardedLock::Guard> hold_library() { return library_.lock(); }

  Result<std::optional<std::string>> selected_capture() {
    return selected_.with([](const std::optional<std::string>& id) { return id; });
  }
  Status select_capture(std::optional<std::string> id) {
    return selected_.with([&](std::optional<std::string>& now) { now = std::move(id); });
  }
  Result<bool> is_selected(std::string_view id) {
    return selected_.with([&](const std::optional<std::string>& now) { return now == id; });
  }
  // Clears the selection when it is `id`.
  Status unselect_capture(std::string_view id) {
    return selected_.with([&](std::optional<std::string>& now) {
      if (now == id) now.reset();
    });
  }

  // The prepared bytes when they are `id`'s at `quality`; null otherwise.
  Result<std::shared_ptr<const std::vector<uint8_t>>> prepared_jpeg(std::string_view id,
                                                                    uint8_t quality) {
    return prepared_.with([&](const std::optional<PreparedJpeg>& p) {
      return p && p->id == id && p->quality == quality ? p->bytes : nullptr;
    });
  }
  Result<std::optional<std::string>> prepared_jpeg_id() {
    return prepared_.with([](const std::optional<PreparedJpeg>& p) {
      return p ? std::optional(p->id) : std::nullopt;
    });
  }
  Status keep_prepared_jpeg(std::optional<PreparedJpeg> jpeg) {
    return prepared_.with([&](std::optional<PreparedJpeg>& p) { p = std::move(jpeg); });
  }

  // Whether a project save of `id` newer than arrival `sequence` was written
  // (a save without an arrival number, 0, is never older).
  Result<bool> newer_project_save(std::string_view id, uint64_t sequence) {
    return project_saves_.with([&](const auto& newest) {
      auto it = newest.find(id);
      return sequence && it != newest.end() && sequence < it->second;
    });
  }
  Status note_project_save(const std::string& id, uint64_t sequence) {
    return project_saves_.with([&](auto& newest) { newest[id] = sequence; });
  }

  template <class Visit>
  void each_lock(Visit&& visit) {
    visit("selected_capture_id", selected_);
    visit("library_lock", library_);
    visit("prepared_jpeg", prepared_);
    visit("project_saves", project_saves_);
  }

 private:
  GuardedLock library_{lock_ranks::kLibrary};
  Guarded<std::optional<std::string>> selected_{lock_ranks::kField};
  // The newest edit's, if its save asked for one; each edit's save replaces it.
  Guarded<std::optional<PreparedJpeg>> prepared_{lock_ranks::kField};
  // The arrival number of the newest project save written, by capture (taken
  // under the library lock).
  Guarded<std::map<std::string, uint64_t, std::less<>>> project_saves_{lock_ranks::kField};
};

}  // namespace bm
