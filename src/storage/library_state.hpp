#pragma once
// The library's state: the lock that orders every change of its folders, the
// capture the editor shows, the JPEG prepared for the next export, the pixels
// read ahead for the editor, and the newest project save of each capture.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// What a stored file was when it was read: any rewrite, replacement or
// removal changes it.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A capture's `get_capture` pixel answer, read while the editor's window
// shows, before the page asks for it; `file` is the PNG it was decoded from.
struct PreparedPixels {
  std::string id;
  FileIdentity file;
  std::vector<uint8_t> bytes;
};

// The one slot of pixels read ahead: a preparation is queued, then runs, then
// holds its answer until the page takes it (once) or it is dropped.
struct PixelsSlot {
  enum class Stage : uint8_t { kEmpty, kQueued, kRunning, kReady };
  Stage stage = Stage::kEmpty;
  uint64_t ticket = 0;    // the preparation that has the slot
  PreparedPixels pixels;  // its id from the queueing on, the rest once ready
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

  // The slot now waits for `id`'s pixels under a new ticket; the bytes it held
  // come back for the frame pool.
  Result<std::pair<uint64_t, std::vector<uint8_t>>> queue_pixels(std::string id) {
    auto queued = pixels_.with([&](PixelsSlot& slot) {
      std::vector<uint8_t> spare = std::move(slot.pixels.bytes);
      slot = PixelsSlot{PixelsSlot::Stage::kQueued, ++pixel_tickets_, {std::move(id), {}, {}}};
      return std::pair{slot.ticket, std::move(spare)};
    });
    pixels_changed();
    return queued;
  }
  // Whether the preparation `ticket` still has the slot; it runs from now on.
  Result<bool> start_pixels(uint64_t ticket) {
    return pixels_.with([&](PixelsSlot& slot) {
      if (slot.ticket != ticket || slot.stage != PixelsSlot::Stage::kQueued) return false;
      slot.stage = PixelsSlot::Stage::kRunning;
      return true;
    });
  }
  // The preparation's answer (none: it failed) fills the slot it still has;
  // otherwise its bytes come back for the frame pool.
  Result<std::vector<uint8_t>> finish_pixels(uint64_t ticket,
                                             std::optional<PreparedPixels> answer) {
    auto finished = pixels_.with([&](PixelsSlot& slot) {
      std::vector<uint8_t> spare;
      if (slot.ticket != ticket || slot.stage != PixelsSlot::Stage::kRunning) {
        if (answer) spare = std::move(answer->bytes);
      } else if (answer) {
        slot.pixels = std::move(*answer);
        slot.stage = PixelsSlot::Stage::kReady;
      } else {
        slot = PixelsSlot{};
      }
      return spare;
    });
    pixels_changed();
    return finished;
  }
  // `id`'s prepared pixels, taken out of the slot: after the preparation under
  // way has ended; none when it failed, had not started (it never will now)
  // or the slot holds another capture's.
  Result<std::optional<PreparedPixels>> take_pixels(std::string_view id) {
    struct Step {
      bool wait = false;
      std::optional<PreparedPixels> taken;
    };
    for (;;) {
      uint32_t seen = 0;
      auto step = pixels_.with([&](PixelsSlot& slot) {
        seen = pixel_changes_.load();
        Step out;
        if (slot.stage == PixelsSlot::Stage::kEmpty || slot.pixels.id != id) return out;
        out.wait = slot.stage == PixelsSlot::Stage::kRunning;
        if (out.wait) return out;
        if (slot.stage == PixelsSlot::Stage::kReady) out.taken = std::move(slot.pixels);
        slot = PixelsSlot{};
        return out;
      });
      if (!step) return fail(step.error());
      if (!step->wait) {
        pixels_changed();
        return std::move(step->taken);
      }
      pixel_changes_.wait(seen);
    }
  }
  // The slot's stage and capture (tests wait on it).
  Result<std::pair<PixelsSlot::Stage, std::string>> pixels_stage() {
    return pixels_.with([](const PixelsSlot& slot) {
      return std::pair{slot.stage, slot.pixels.id};
    });
  }
  // Empties the slot if `ticket`'s answer still waits there; its bytes come
  // back for the frame pool.
  Result<std::vector<uint8_t>> drop_pixels(uint64_t ticket) {
    return pixels_.with([&](PixelsSlot& slot) {
      std::vector<uint8_t> spare;
      if (slot.ticket == ticket && slot.stage == PixelsSlot::Stage::kReady) {
        spare = std::move(slot.pixels.bytes);
        slot = PixelsSlot{};
      }
      return spare;
    });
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
    visit("prepared_pixels", pixels_);
    visit("project_saves", project_saves_);
  }

 private:
  void pixels_changed() {
    pixel_changes_.fetch_add(1);
    pixel_changes_.notify_all();
  }

  GuardedLock library_{lock_ranks::kLibrary};
  Guarded<std::optional<std::string>> selected_{lock_ranks::kField};
  // The newest edit's, if its save asked for one; each edit's save replaces it.
  Guarded<std::optional<PreparedJpeg>> prepared_{lock_ranks::kField};
  Guarded<PixelsSlot> pixels_{lock_ranks::kField};
  uint64_t pixel_tickets_ = 0;  // taken under pixels_
  // Counts the slot's changes, for a take waiting on a preparation under way.
  std::atomic<uint32_t> pixel_changes_{0};
  // The arrival number of the newest project save written, by capture (taken
  // under the library lock).
  Guarded<std::map<std::string, uint64_t, std::less<>>> project_saves_{lock_ranks::kField};
};

}  // namespace bm
