#pragma once
// What the update client works with: where updates come from, the key that
// signs them, the limits of a transfer and where the bundle lives. The
// program builds one from the settings fixed at build time; a test gives its
// own through `Resources::update_config`.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/clock.hpp"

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

}  // namespace bm
