#pragma once
// Starting programs with posix_spawnp and an argument vector, never a shell.
#include "shell/shell.hpp"

namespace bm::shell::gtk {

class SpawnLauncher final : public Launcher {
 public:
  Status open_folder(const std::filesystem::path& folder) override;  // xdg-open
  Status spawn(const std::vector<std::string>& argv) override;
};

}  // namespace bm::shell::gtk
