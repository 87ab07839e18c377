#pragma once
// What the update client works with: the built-in settings of this build, or
// a configuration a test injects (the page driver's "update-config" line).
// The shipped executable never injects one.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "desktop_update/errors.hpp"

namespace bm {

struct UpdateLimits {
  std::chrono::milliseconds check_timeout{15'000};
  std::chrono::milliseconds connect_timeout{15'000};
  uint64_t low_speed_bytes = 1024;  // per second, averaged over the window
  std::chrono::seconds low_speed_window{60};
  std::chrono::milliseconds download_timeout{60 * 60'000};
  uint64_t manifest_bytes = 1u << 20;
  uint64_t package_bytes = 256u << 20;
  uint64_t unpacked_bytes = 512u << 20;
  uint32_t entries = 10'000;
  std::chrono::milliseconds probe_timeout{10'000};
};

struct UpdateConfig {
  std::string endpoint;         // empty: updates are off in this build
  std::string public_key;       // Base64 of the minisign public-key file
  std::string ca_file;          // empty: the system's certificate store
  std::string running_version;  // the program's package version
  std::string package_kind;     // "unknown" for the per-user bundle
  UpdateLimits limits;
  std::filesystem::path install_root;        // R; empty: $XDG_DATA_HOME/brindlemoor-capture
  std::filesystem::path running_executable;  // empty: /proc/self/exe
  MonotonicClock clock;                      // empty: steady_clock
};

// The injected configuration, else the built-in one.
UpdateConfig update_config();
void set_update_config_for_test(std::optional<UpdateConfig> config);
// The injected form: {endpoint, publicKey, caFile, runningVersion,
// packageKind, installRoot, runningExecutable, limits: {checkMs, connectMs,
// downloadMs, lowSpeedBytes, lowSpeedSeconds, manifestBytes, packageBytes,
// unpackedBytes, entries, probeMs}}; anything absent keeps its default.
UpdateConfig update_config_from_json(const Json& line);

// $XDG_DATA_HOME/brindlemoor-capture (or ~/.local/share/…).
std::filesystem::path default_install_root();

}  // namespace bm
