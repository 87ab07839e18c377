#pragma once
// The built-in configuration that is not web content: the "main" window and
// the update client's settings, all fixed when the executable is built.
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace bm {

shell::WindowOptions main_window_options();

struct UpdateSettings {
  // https://{host}/api/v1/capture/updates/{{target}}/{{arch}}/{{current_version}};
  // empty when the build has updates turned off.
  std::string endpoint;
  // Base64 of the Minisign public-key file (comment line, then key line).
  std::string_view public_key;
  std::string_view install_mode;  // "passive"
  // "unknown", or the package kind the build was made for.
  std::string_view package_kind;
};
UpdateSettings update_settings();

}  // namespace bm
