/*
 * Turns the Preferences record into JSON and back, and decides whether its values are acceptable.
 * Reading the settings file takes three steps, a bounded read, a parse against the field table and
 * validate_preferences, and the first step to fail supplies the error. read_preferences and
 * read_preferences_value stop after the parse and leave the value rules to their caller. Both
 * readers share the field table and both writers share preferences_to_json, so a new setting has
 * to be added in both places.
 */
#include "preferences/preferences.hpp"
#include "core/file.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <set>

#include "app/paths.hpp"
#include "core/files.hpp"
#include "core/json_record.hpp"

namespace bm {

namespace {

// validate_preferences refuses a region shortcut whose text equals one of these.
constexpr std::array<std::string_view, 3> kFixedShortcuts = {"Ctrl+Alt+F", "Ctrl+Alt+W",
                                                             "Ctrl+Alt+Shift+R"};
constexpr std::array<std::string_view, 4> kModifiers = {"Ctrl", "Alt", "Shift", "Super"};

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool valid_key(std::string_view key) {
  // A lone "F" is taken here as a letter; only longer texts are read as function keys.
  if (key.size() == 1) return is_ascii_alnum(key[0]);
  if (key.size() < 2 || key[0] != 'F') return false;
  unsigned value = 0;
  for (char c : key.substr(1)) {
    if (c < '0' || c > '9') return false;
    // The cap keeps a long run of digits from wrapping round into the valid range: with 32-bit
    // unsigned, F4294967297 would otherwise end as 1. Once at 1000 the value stays there and is
    // refused below.
    value = std::min(value * 10 + unsigned(c - '0'), 1000u);
  }
  return value >= 1 && value <= 12;
}

// Splits at each '+' and wants two to four different modifiers followed by one key. "Ctrl+Alt+S"
// gives three pieces and passes; "Ctrl++S" has an empty middle piece, which is no modifier, and
// "Ctrl+Ctrl+S" repeats one.
bool valid_shortcut_text(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    size_t plus = text.find('+', start);
    pieces.push_back(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (pieces.size() < 3 || pieces.size() > 5) return false;
  if (!valid_key(pieces.back())) return false;
  std::set<std::string_view> seen;
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    if (std::ranges::find(kModifiers, pieces[i]) == kModifiers.end()) return false;
    if (!seen.insert(pieces[i]).second) return false;
  }
  return true;
}

// Absolute on this system: starts with "/".
bool is_existing_folder(const std::string& path) {
  // A NUL would cut the path short for the system, which would check a prefix.
  if (path.size() > 4096 || path.empty() || path[0] != '/' || path.find('\0') != std::string::npos)
    return false;
  // stat follows links, so a link to a folder counts as a folder; a missing path or a plain file
  // does not.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The order is part of the format: a record in array form is read by position, so its second value
// is saveDirectory. Inserting or moving a row changes the meaning of such arrays. The names must
// match the keys preferences_to_json writes, because unknown keys are refused on reading.
const RecordFields<Preferences>& preference_fields() {
  static const RecordFields<Preferences> fields = {
      {"regionShortcut", field_reader(&Preferences::region_shortcut)},
      {"saveDirectory", field_reader(&Preferences::save_directory)},
      {"launchAtLogin", field_reader(&Preferences::launch_at_login)},
      {"showPreviews", field_reader(&Preferences::show_previews)},
      {"retentionDays", field_reader(&Preferences::retention_days)},
      {"captureDelaySeconds", field_reader(&Preferences::capture_delay_seconds)},
  };
  return fields;
}

}  // namespace

Result<std::filesystem::path> preferences_path() {
  auto dir = config_dir();
  if (!dir) return fail(dir.error());
  return *dir / "preferences.json";
}

// A copy made under the lock, so the caller can use it without holding the lock and does not see
// later changes.
Result<Preferences> current_preferences(AppState& state) {
  return state.preferences.current();
}

Status validate_preferences(const Preferences& p) {
  if (!valid_shortcut_text(p.region_shortcut)) return fail(kShortcutRuleMessage);
  if (std::ranges::find(kFixedShortcuts, p.region_shortcut) != kFixedShortcuts.end())
    return fail("That shortcut is already used for screen or window capture");
  if (p.capture_delay_seconds != 0 && p.capture_delay_seconds != 3 &&
      p.capture_delay_seconds != 5 && p.capture_delay_seconds != 10)
    return fail("Delay must be 0, 3, 5, or 10 seconds");
  // An unset period passes, but a period set to 0 is refused like any other number outside the
  // list.
  if (p.retention_days) {
    const uint32_t d = *p.retention_days;
    if (d != 1 && d != 7 && d != 30 && d != 90 && d != 365)
      return fail("Choose a supported retention period");
  }
  // This rule asks the file system, so the same record can pass now and fail once the folder is
  // gone.
  if (p.save_directory && !is_existing_folder(*p.save_directory))
    return fail("Choose an existing folder for saved screenshots");
  return {};
}

Json preferences_to_json(const Preferences& p) {
  Json j = Json::object();
  j["regionShortcut"] = p.region_shortcut;
  // An unset optional is written as null instead of being left out, so the output holds the same
  // keys whatever the values.
  j["saveDirectory"] = p.save_directory ? Json(*p.save_directory) : Json();
  j["launchAtLogin"] = p.launch_at_login;
  j["showPreviews"] = p.show_previews;
  j["retentionDays"] = p.retention_days ? Json(*p.retention_days) : Json();
  j["captureDelaySeconds"] = p.capture_delay_seconds;
  return j;
}

std::string write_preferences_compact(const Preferences& p) {
  return write_json(preferences_to_json(p));
}

std::string write_preferences_file(const Preferences& p) {
  return write_json_pretty(preferences_to_json(p));
}

Result<Preferences> read_preferences(std::string_view text) {
  return read_record_text<Preferences>(text, "struct Preferences", preference_fields(),
                                       {.deny_unknown = true});
}

Result<Preferences> read_preferences_value(const Json& value) {
  return read_record_value<Preferences>(value, "struct Preferences", preference_fields(),
                                        {.deny_unknown = true});
}

Result<Preferences> read_preferences_file(const std::filesystem::path& path) {
  auto bytes =
      read_regular_file(path, {.max_bytes = kMaxSettingsFileBytes, .follow_final_link = true});
  if (!bytes) return fail(bytes.error());
  auto prefs = read_preferences(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!prefs) return fail("Cannot read preferences: " + prefs.error());
  // The parse only settles keys and types; a well-formed file with a delay of 4 seconds is turned
  // down here.
  if (auto valid = validate_preferences(*prefs); !valid) return fail(valid.error());
  return prefs;
}

}  // namespace bm
