#pragma once
// Per-user folders of the application identifier:
// $XDG_CONFIG_HOME/com.brindlemoor.capture (settings) and
// $XDG_DATA_HOME/com.brindlemoor.capture (library), with the XDG defaults
// under $HOME when the variables are unset or not absolute.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace bm {

inline constexpr const char* kAppIdentifier = "com.brindlemoor.capture";
inline constexpr const char* kProductName = "Brindlemoor Capture";
inline constexpr const char* kAppVersion = "0.1.0";

Result<std::filesystem::path> config_dir();        // not created
Result<std::filesystem::path> data_dir();          // not created
Result<std::filesystem::path> user_config_home();  // $XDG_CONFIG_HOME or ~/.config
// Where the library lives: the root (data_dir() for the program) and its two
// folders. Resolved once at start-up and handed to everything through the App.
struct LibraryLocation {
  std::filesystem::path root;
  std::filesystem::path captures;    // root / "captures"
  std::filesystem::path recordings;  // root / "recordings"
  // The OS error's text when the two folders could not be made, which every
  // use of them answers; the root is known either way (clear-all judges a
  // file in a folder's place by its own rule).
  std::string unmade;
};
// The location under `root`, both folders made with their parents.
LibraryLocation open_library(const std::filesystem::path& root);

}  // namespace bm
