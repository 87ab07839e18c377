#pragma once
// Starting programs by absolute path with an argument vector: never a shell,
// never a search of PATH.
#include "shell/shell.hpp"

namespace bm::shell::gtk {

class SpawnLauncher final : public Launcher {
 public:
  Status open_folder(const std::filesystem::path& folder) override;  // /usr/bin/xdg-open
  Status spawn(const std::vector<std::string>& argv) override;
};

}  // namespace bm::shell::gtk
