#pragma once
// AppState: the one process-wide state. Every field has its own lock or is an
// atomic; there is no lock around the whole. Lock order: one field lock at a
// time, except that library_lock may be held while one other lock is taken
// under it, and remove_all_storage holds recording_session while it takes
// pending_recording.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records.hpp"
#include "app/scroll_slot.hpp"
#include "core/guarded.hpp"
#include "shell/shell.hpp"

namespace bm {

struct AppState {
  Guarded<std::vector<std::string>> preview_windows;
  // Labels of preview windows whose page has not yet called preview_ready;
  // the end of a capture leaves them hidden.
  Guarded<std::vector<std::string>> loading_previews;
  Guarded<std::optional<std::string>> selected_capture_id;
  Guarded<std::optional<std::string>> startup_warnings;
  Guarded<std::optional<PendingSelection>> pending_selection;
  Guarded<shell::TrayItemHandle> region_menu_item;
  Guarded<std::optional<Options>> pending_recording;
  Guarded<std::optional<RecordingResult>> last_recording;
  Guarded<shell::TrayItemHandle> stop_menu_item;
  Guarded<shell::TrayItemHandle> cancel_menu_item;
  Guarded<Preferences> preferences{default_preferences()};
  Guarded<std::optional<DelayedCapture>> delayed_capture;
  Guarded<std::optional<RecordingSession>> recording_session;
  std::atomic<uint32_t> selection_generation{0};
  std::atomic<uint32_t> countdown_generation{0};
  Guarded<std::optional<LastRegion>> last_region;
  GuardedLock library_lock;
  // The scrolling capture; never held across a wait (src/scrolling).
  Guarded<ScrollSlot> scroll_session;
  std::atomic<bool> capture_busy{false};
  std::atomic<bool> restore_main_after_capture{false};
  std::atomic<bool> recording_from_selection{false};
  std::atomic<bool> stop_shortcut_registered{false};
  std::atomic<bool> tray_available{false};
  std::atomic<bool> pending_settings{false};
  std::atomic<bool> quit_requested{false};
};

}  // namespace bm
