/*
 * Resolves the per-user folders from the environment and makes the library's two. The lookups only
 * compute paths; open_library alone touches the disk, and it reports failure in the location's
 * unmade text rather than as an error.
 */
#include "app/paths.hpp"

#include <cstdlib>
#include <system_error>

#include "core/files.hpp"

namespace bm {

namespace {

constexpr const char* kNoHome = "Could not determine the user's home folder";

// An XDG base folder: the variable when it holds an absolute path, else the
// default under $HOME.
Result<std::filesystem::path> xdg_base(const char* variable, const char* home_default) {
  // An empty or relative value counts as unset: XDG_CONFIG_HOME=conf with HOME=/home/u gives
  // /home/u/.config.
  if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  if (!home || !*home) return fail(kNoHome);
  return std::filesystem::path(home) / home_default;
}

}  // namespace

Result<std::filesystem::path> user_config_home() {
  return xdg_base("XDG_CONFIG_HOME", ".config");
}

Result<std::filesystem::path> config_dir() {
  auto base = user_config_home();
  if (!base) return base;
  return *base / kAppIdentifier;
}

Result<std::filesystem::path> data_dir() {
  auto base = xdg_base("XDG_DATA_HOME", ".local/share");
  if (!base) return base;
  return *base / kAppIdentifier;
}

LibraryLocation open_library(const std::filesystem::path& root) {
  LibraryLocation location{root, root / "captures", root / "recordings", {}};
  for (const auto* dir : {&location.captures, &location.recordings}) {
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    // A folder that already exists is no error.
    if (ec) {
      location.unmade = os_error_text(ec.value());
      // The first failure ends the loop, so its text is the one kept.
      break;
    }
  }
  return location;
}

}  // namespace bm
