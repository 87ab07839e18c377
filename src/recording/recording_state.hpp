#pragma once
// The recording's state: the session under way, the options a region
// recording waits with for its selection, the newest recording made, the
// records of the recordings folder as last read, and the recording thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/guarded.hpp"
#include "core/thread_slot.hpp"

namespace bm {

// Recording options.
struct Options {
  std::string format = "mp4";  // "mp4" or "gif"
  uint32_t fps = 30;
  uint32_t max_width = 0;
  bool show_cursor = false;
  bool operator==(const Options&) const = default;
};

struct RecordingResult {
  std::string id;
  std::string path;
  std::string thumbnail_path;
  std::string format;
  std::optional<double> duration_seconds;  // null when not finite
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t created_at = 0;  // Unix milliseconds, as stored
  bool operator==(const RecordingResult&) const = default;
};

enum class RecordingStopState : uint8_t {
  Running = 0,
  StopRequested = 1,
  CancelRequested = 2,
  Finished = 3
};

struct RecordingSession {
  std::string id;
  // "region", "window" or "screen": the status tells it, as the page that
  // shows a recording may not be the one that started it.
  std::string mode;
  // When frames began (after the countdown); empty until then.
  std::optional<std::chrono::steady_clock::time_point> started;
  // Shared with the recording thread; raised, never lowered.
  std::shared_ptr<std::atomic<uint8_t>> stop_state =
      std::make_shared<std::atomic<uint8_t>>(uint8_t{0});
};

// The records of the recordings folder as last read, by file name, with what
// identified the file then: a status poll re-reads only records that changed.
struct RecordingRecordCache {
  struct Entry {
    uint64_t inode = 0, size = 0;
    int64_t modified_ns = 0, changed_ns = 0;
    std::optional<RecordingResult> record;  // absent: it did not parse
  };
  std::map<std::string, Entry, std::less<>> by_name;
};

class RecordingState {
 public:
  std::atomic<bool> from_selection{false};
  // The recording's 3, 2, 1 is under way: Escape alone cancels it.
  std::atomic<bool> countdown{false};

  // Runs fn(session) on the session, if any, under its lock.
  template <class F>
  auto with_session(F&& fn) {
    return session_.with(std::forward<F>(fn));
  }
  Result<bool> active() {
    return session_.with([](const std::optional<RecordingSession>& s) { return s.has_value(); });
  }
  // Whether a recording runs or a region recording waits for its selection;
  // both locks are taken, in their order.
  Result<bool> active_or_armed() {
    auto both = session_.with([&](const std::optional<RecordingSession>& session) {
      return pending_.with([&](const std::optional<Options>& pending) {
        return session.has_value() || pending.has_value();
      });
    });
    if (!both) return fail(both.error());
    return *both;
  }

  Status set_pending_options(std::optional<Options> options) {
    return pending_.with([&](std::optional<Options>& now) { now = std::move(options); });
  }
  Result<std::optional<Options>> pending_options() {
    return pending_.with([](const std::optional<Options>& now) { return now; });
  }
  Result<std::optional<Options>> take_pending_options() {
    return pending_.with(
        [](std::optional<Options>& now) { return std::exchange(now, std::nullopt); });
  }

  Result<std::optional<RecordingResult>> last() {
    return last_.with([](const std::optional<RecordingResult>& r) { return r; });
  }
  // Runs fn(last) on the newest recording made, if any, under its lock.
  template <class F>
  auto with_last(F&& fn) {
    return last_.with(std::forward<F>(fn));
  }
  Status set_last(std::optional<RecordingResult> result) {
    return last_.with([&](std::optional<RecordingResult>& now) { now = std::move(result); });
  }

  // Runs fn(cache) on the records as last read, under its lock.
  template <class F>
  auto with_records(F&& fn) {
    return records_.with(std::forward<F>(fn));
  }

  template <class Visit>
  void each_lock(Visit&& visit) {
    visit("pending_recording", pending_);
    visit("last_recording", last_);
    visit("recording_session", session_);
    visit("recording_records", records_);
  }
  template <class Visit>
  void each_flag(Visit&& visit) {
    visit("recording_from_selection", from_selection);
    visit("recording_countdown", countdown);
  }

 private:
  Guarded<std::optional<RecordingSession>> session_{lock_ranks::kRecordingSession};
  Guarded<std::optional<Options>> pending_{lock_ranks::kField};
  Guarded<std::optional<RecordingResult>> last_{lock_ranks::kField};
  Guarded<RecordingRecordCache> records_{lock_ranks::kRecordingRecords};

 public:
  // Declared last, and RecordingState last in AppState: destroyed, and so
  // joined, before every state the thread uses.
  ThreadSlot thread;
};

}  // namespace bm
