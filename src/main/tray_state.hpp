#pragma once
// The tray: whether its icon exists, the menu items the program changes
// later, and a Settings click the main page has not yet taken.
#include <atomic>

#include "core/guarded.hpp"
#include "shell/shell.hpp"

namespace bm {

enum class TrayMenuItem { Region, StopRecording, CancelRecording };

class TrayState {
 public:
  // The tray icon exists exactly when its creation at start-up succeeded.
  std::atomic<bool> available{false};
  // Settings was chosen from the menu; the main page takes it when it loads.
  std::atomic<bool> pending_settings{false};

  Status keep(TrayMenuItem which, shell::TrayItemHandle handle) {
    return item(which).with([&](shell::TrayItemHandle& kept) { kept = std::move(handle); });
  }
  // Runs fn(handle) on the kept item under its lock; nothing when the lock
  // fails or no item is kept.
  template <class F>
  Status with_item(TrayMenuItem which, F&& fn) {
    auto done = item(which).with([&](shell::TrayItemHandle& kept) {
      if (kept) fn(kept);
    });
    return done;
  }

  template <class Visit>
  void each_lock(Visit&& visit) {
    visit("region_menu_item", region_);
    visit("stop_menu_item", stop_);
    visit("cancel_menu_item", cancel_);
  }
  template <class Visit>
  void each_flag(Visit&& visit) {
    visit("tray_available", available);
    visit("pending_settings", pending_settings);
  }

 private:
  Guarded<shell::TrayItemHandle>& item(TrayMenuItem which) {
    switch (which) {
      case TrayMenuItem::Region:
        return region_;
      case TrayMenuItem::StopRecording:
        return stop_;
      case TrayMenuItem::CancelRecording:
        return cancel_;
    }
    return region_;
  }
  Guarded<shell::TrayItemHandle> region_{lock_ranks::kField};
  Guarded<shell::TrayItemHandle> stop_{lock_ranks::kField};
  Guarded<shell::TrayItemHandle> cancel_{lock_ranks::kField};
};

}  // namespace bm
