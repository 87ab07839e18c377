#pragma once
// Per-user folders of the application identifier:
// $XDG_CONFIG_HOME/com.brindlemoor.capture (settings) and
// $XDG_DATA_HOME/com.brindlemoor.capture (library), with the XDG defaults
// under $HOME when the variables are unset or not absolute.
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace bm {

inline constexpr const char* kAppIdentifier = "com.brindlemoor.capture";
inline constexpr const char* kProductName = "Brindlemoor Capture";
inline constexpr const char* kAppVersion = "0.1.0";

Result<std::filesystem::path> config_dir();        // not created
Result<std::filesystem::path> data_dir();          // not created
Result<std::filesystem::path> user_config_home();  // $XDG_CONFIG_HOME or ~/.config
// A folder of the library, data_dir() / name ("captures", "recordings"), made
// with its parents when missing.
Result<std::filesystem::path> library_folder(std::string_view name);

}  // namespace bm
