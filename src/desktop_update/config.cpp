/*
 * Settles the settings the update client runs with. update_config starts from the configuration
 * the App holds, or else from the built-in settings, and then fills certain fields left empty.
 * update_config_from_json builds the injected kind and leaves an absent install root or executable
 * empty, so that the same filling step serves both sources.
 */
#include "desktop_update/config.hpp"

#include <cstdlib>
#include <optional>

#include "app/config.hpp"
#include "app/paths.hpp"

namespace bm {

std::filesystem::path default_install_root() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // An empty or relative XDG_DATA_HOME is passed over, as it would tie the root to the working
  // directory.
  if (data && data[0] == '/') return std::filesystem::path(data) / "brindlemoor-capture";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/") / ".local/share/brindlemoor-capture";
}

UpdateConfig update_config(const App& app) {
  std::optional<UpdateConfig> given;
  // The lambda returns a copy, so the moves below leave the App's own configuration intact for the
  // next call.
  if (auto held = app.resources.update_config.with([](const auto& config) { return config; }))
    given = std::move(*held);
  UpdateConfig config;
  if (given) {
    // A given configuration is taken whole: an endpoint or key left empty in it stays empty, with
    // no fallback to update_settings().
    config = std::move(*given);
  } else {
    const UpdateSettings settings = update_settings();
    config.endpoint = settings.endpoint;
    config.public_key = std::string(settings.public_key);
    config.running_version = kAppVersion;
    config.package_kind = std::string(settings.package_kind);
  }
  if (config.install_root.empty()) config.install_root = default_install_root();
  if (config.running_executable.empty()) config.running_executable = "/proc/self/exe";
  if (!config.clock) config.clock = [] { return std::chrono::steady_clock::now(); };
  return config;
}

UpdateConfig update_config_from_json(const Json& line) {
  UpdateConfig c;
  c.endpoint = line.value("endpoint", "");
  c.public_key = line.value("publicKey", "");
  c.ca_file = line.value("caFile", "");
  c.running_version = line.value("runningVersion", kAppVersion);
  c.package_kind = line.value("packageKind", "unknown");
  c.install_root = line.value("installRoot", "");
  c.running_executable = line.value("runningExecutable", "");
  using ms = std::chrono::milliseconds;
  // Without "limits" an empty object stands in, and each lookup below falls back to the value
  // already in c.limits; {"checkMs": 500} changes check_timeout alone.
  const Json limits = line.value("limits", Json::object());
  auto& l = c.limits;
  l.check_timeout = ms(limits.value("checkMs", l.check_timeout.count()));
  l.connect_timeout = ms(limits.value("connectMs", l.connect_timeout.count()));
  l.download_timeout = ms(limits.value("downloadMs", l.download_timeout.count()));
  l.low_speed_bytes = limits.value("lowSpeedBytes", l.low_speed_bytes);
  l.low_speed_window =
      std::chrono::seconds(limits.value("lowSpeedSeconds", l.low_speed_window.count()));
  l.manifest_bytes = limits.value("manifestBytes", l.manifest_bytes);
  l.package_bytes = limits.value("packageBytes", l.package_bytes);
  l.unpacked_bytes = limits.value("unpackedBytes", l.unpacked_bytes);
  l.entries = limits.value("entries", l.entries);
  l.probe_timeout = ms(limits.value("probeMs", l.probe_timeout.count()));
  return c;
}

}  // namespace bm
