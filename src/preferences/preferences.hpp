#pragma once
// The Preferences record: its JSON forms, the settings file and validation.
// The record type itself is in preferences_state.hpp (AppState holds it).
#include <cstdint>
#include <filesystem>
#include <string>

#include "app/app_state.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "preferences/preferences_state.hpp"

namespace bm {

inline constexpr const char* kShortcutRuleMessage =
    "Use two or more modifiers and a letter, digit, or F1\u2013F12 key";

// $XDG_CONFIG_HOME/com.brindlemoor.capture/preferences.json; computes only.
Result<std::filesystem::path> preferences_path();
Result<Preferences> current_preferences(AppState& state);
// The first failing rule's message.
Status validate_preferences(const Preferences& preferences);

Json preferences_to_json(const Preferences& preferences);
std::string write_preferences_compact(const Preferences& preferences);
std::string write_preferences_file(const Preferences& preferences);

// Object (any key order, defaults for missing keys, unknown and repeated keys
// refused) or array (table order, defaults for missing trailing values).
Result<Preferences> read_preferences(std::string_view text);
Result<Preferences> read_preferences_value(const Json& value);
// The settings file is a few hundred bytes; anything near this is not ours.
inline constexpr uint64_t kMaxSettingsFileBytes = 1'048'576;
// Start-up's read of the file (a regular file, read without blocking and with
// the bound above): the OS text, "Cannot read preferences: {}", or the
// validation message.
Result<Preferences> read_preferences_file(const std::filesystem::path& path);

}  // namespace bm
