#include "app/app_state.hpp"

namespace bm {

namespace {

template <class T>
NamedLock named(std::string_view name, Guarded<T>& lock) {
  return {name, [&lock] { lock.poison_for_test(); }};
}

}  // namespace

std::vector<NamedLock> state_locks(AppState& s) {
  return {named("preview_windows", s.preview_windows),
          named("loading_previews", s.loading_previews),
          named("selected_capture_id", s.selected_capture_id),
          named("shortcuts_paused_for", s.shortcuts_paused_for),
          named("startup_warnings", s.startup_warnings),
          named("pending_selection", s.pending_selection),
          named("region_menu_item", s.region_menu_item),
          named("pending_recording", s.pending_recording),
          named("last_recording", s.last_recording),
          named("stop_menu_item", s.stop_menu_item),
          named("cancel_menu_item", s.cancel_menu_item),
          named("preferences", s.preferences),
          named("delayed_capture", s.delayed_capture),
          named("recording_session", s.recording_session),
          named("last_region", s.last_region),
          named("library_lock", s.library_lock),
          named("prepared_jpeg", s.prepared_jpeg),
          named("project_saves", s.project_saves),
          named("scroll_session", s.scroll_session),
          named("recording_records", s.recording_records)};
}

std::vector<NamedFlag> state_flags(AppState& s) {
  return {{"capture_busy", &s.capture_busy},
          {"restore_main_after_capture", &s.restore_main_after_capture},
          {"recording_from_selection", &s.recording_from_selection},
          {"recording_countdown", &s.recording_countdown},
          {"stop_shortcut_registered", &s.stop_shortcut_registered},
          {"tray_available", &s.tray_available},
          {"pending_settings", &s.pending_settings},
          {"quit_requested", &s.quit_requested}};
}

}  // namespace bm
