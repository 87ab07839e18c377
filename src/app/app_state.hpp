#pragma once
// AppState: the one process-wide state. Every field has its own lock or is an
// atomic; there is no lock around the whole. Lock order (lock_ranks, checked
// as each lock is taken): one field lock at a time, except that library_lock
// may be held while one other lock is taken under it, recording_session may be
// held while pending_recording is taken (starting a recording, and
// remove_all_storage), and recording_records is taken last, under any other.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/records.hpp"
#include "app/scroll_slot.hpp"
#include "core/frame_pool.hpp"
#include "core/guarded.hpp"
#include "shell/shell.hpp"

namespace bm {

// One thread kept joinable, so the process can wait for it before it tears
// down what the thread still uses. Starting a new one joins the old first.
class ThreadSlot {
 public:
  ThreadSlot() = default;
  ThreadSlot(const ThreadSlot&) = delete;
  ThreadSlot& operator=(const ThreadSlot&) = delete;
  ~ThreadSlot() { join(); }
  using Maker = std::function<std::thread(std::function<void()>)>;
  // Throws std::system_error when no thread can be made; `make` stands in for
  // std::thread's constructor when set.
  void start(std::function<void()> body, const Maker& make = {}) {
    std::lock_guard hold(mutex_);
    if (thread_.joinable()) thread_.join();
    thread_ = make ? make(std::move(body)) : std::thread(std::move(body));
  }
  void join() {
    std::lock_guard hold(mutex_);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

 private:
  std::mutex mutex_;
  std::thread thread_;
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

// A stored edit's JPEG export, encoded from the edit's pixels while its PNG
// was written, for the export the page said would follow.
struct PreparedJpeg {
  std::string id;
  uint8_t quality = 0;
  std::shared_ptr<const std::vector<uint8_t>> bytes;
};

// The ranks of AppState's locks: a lock is taken only under locks of lower
// rank, and field locks share one rank, so two are never held together.
namespace lock_ranks {
inline constexpr LockRank kLibrary{1};
inline constexpr LockRank kRecordingSession{2};
inline constexpr LockRank kField{3};
inline constexpr LockRank kRecordingRecords{4};
}  // namespace lock_ranks

struct AppState {
  Guarded<std::vector<std::string>> preview_windows{lock_ranks::kField};
  // Labels of preview windows whose page has not yet called preview_ready;
  // the end of a capture leaves them hidden.
  Guarded<std::vector<std::string>> loading_previews{lock_ranks::kField};
  Guarded<std::optional<std::string>> selected_capture_id{lock_ranks::kField};
  // The window whose page records a shortcut while the global shortcuts are
  // paused for it; empty when they hold their keys.
  Guarded<std::optional<std::string>> shortcuts_paused_for{lock_ranks::kField};
  Guarded<std::optional<std::string>> startup_warnings{lock_ranks::kField};
  Guarded<std::optional<PendingSelection>> pending_selection{lock_ranks::kField};
  // Touched pixel buffers for grabs, kept between captures (its own lock).
  FramePool frames;
  Guarded<shell::TrayItemHandle> region_menu_item{lock_ranks::kField};
  Guarded<std::optional<Options>> pending_recording{lock_ranks::kField};
  Guarded<std::optional<RecordingResult>> last_recording{lock_ranks::kField};
  Guarded<shell::TrayItemHandle> stop_menu_item{lock_ranks::kField};
  Guarded<shell::TrayItemHandle> cancel_menu_item{lock_ranks::kField};
  Guarded<Preferences> preferences{default_preferences(), lock_ranks::kField};
  Guarded<std::optional<DelayedCapture>> delayed_capture{lock_ranks::kField};
  Guarded<std::optional<RecordingSession>> recording_session{lock_ranks::kRecordingSession};
  std::atomic<uint32_t> selection_generation{0};
  std::atomic<uint32_t> countdown_generation{0};
  Guarded<std::optional<LastRegion>> last_region{lock_ranks::kField};
  GuardedLock library_lock{lock_ranks::kLibrary};
  // The newest edit's, if its save asked for one; each edit's save replaces it.
  Guarded<std::optional<PreparedJpeg>> prepared_jpeg{lock_ranks::kField};
  // The arrival number of the newest project save written, by capture
  // (taken under library_lock).
  Guarded<std::map<std::string, uint64_t, std::less<>>> project_saves{lock_ranks::kField};
  // The scrolling capture; never held across a wait (src/scrolling).
  Guarded<ScrollSlot> scroll_session{lock_ranks::kField};
  std::atomic<bool> capture_busy{false};
  std::atomic<bool> restore_main_after_capture{false};
  std::atomic<bool> recording_from_selection{false};
  // The recording's 3, 2, 1 is under way: Escape alone cancels it.
  std::atomic<bool> recording_countdown{false};
  std::atomic<bool> stop_shortcut_registered{false};
  std::atomic<bool> tray_available{false};
  std::atomic<bool> pending_settings{false};
  std::atomic<bool> quit_requested{false};
  Guarded<RecordingRecordCache> recording_records{lock_ranks::kRecordingRecords};
  // Declared last: destroyed, and so joined, before every field it uses.
  ThreadSlot recording_thread;
};

// Every lock of the state and every flag, by its field's name, for tools that
// reach them by name (the page driver's "poison" and "flag" lines). A lock or
// flag added to AppState is added to these lists (app_state.cpp) with it.
struct NamedLock {
  std::string_view name;
  std::function<void()> poison_for_test;
};
std::vector<NamedLock> state_locks(AppState& state);
struct NamedFlag {
  std::string_view name;
  std::atomic<bool>* flag;
};
std::vector<NamedFlag> state_flags(AppState& state);

}  // namespace bm
