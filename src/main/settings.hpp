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

}  // namespace bm
