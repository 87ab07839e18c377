#include "desktop_update/config.hpp"

#include <cstdlib>
#include <mutex>

#include "app/config.hpp"
#include "app/paths.hpp"

namespace bm {

namespace {

struct Injected {
  std::mutex mutex;
  std::optional<UpdateConfig> config;
};
Injected& injected() {
  static Injected value;
  return value;
}

}  // namespace

std::filesystem::path default_install_root() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return std::filesystem::path(data) / "brindlemoor-capture";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/") / ".local/share/brindlemoor-capture";
}

UpdateConfig update_config() {
  UpdateConfig config;
  {
    std::lock_guard hold(injected().mutex);
    if (injected().config)
      config = *injected().config;
    else {
      const UpdateSettings settings = update_settings();
      config.endpoint = settings.endpoint;
      config.public_key = std::string(settings.public_key);
      config.running_version = kAppVersion;
      config.package_kind = std::string(settings.package_kind);
    }
  }
  if (config.install_root.empty()) config.install_root = default_install_root();
  if (config.running_executable.empty()) config.running_executable = "/proc/self/exe";
  if (!config.clock) config.clock = [] { return std::chrono::steady_clock::now(); };
  return config;
}

void set_update_config_for_test(std::optional<UpdateConfig> config) {
  std::lock_guard hold(injected().mutex);
  injected().config = std::move(config);
}

}  // namespace bm
