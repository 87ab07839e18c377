#pragma once
// Changing preferences and the save-folder picker.
#include <optional>
#include <string>

#include "app/app.hpp"
#include "core/result.hpp"

namespace bm {

// Validates, applies the outside effects (shortcut, autostart entry), writes
// preferences.json, stores the record, then brings the program in line.
// A failure before the record is stored undoes the outside effects.
Result<Preferences> update_preferences(const App& app, Preferences next);
// Blocking: the folder dialog. Absent when cancelled.
Result<std::optional<std::string>> pick_save_directory(const App& app);

// The global shortcuts let their keys through while the page of `window`
// records a new combination, and take them again when it asks or when that
// window loses the focus or goes away.
Status set_shortcuts_paused(const App& app, const std::string& window, bool paused);
void resume_shortcuts_on_window_event(const App& app, const shell::WindowEvent& event);

}  // namespace bm
