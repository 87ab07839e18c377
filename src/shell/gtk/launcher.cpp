#include "shell/gtk/launcher.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace bm::shell::gtk {

Status SpawnLauncher::open_folder(const std::filesystem::path& folder) {
  return spawn({"xdg-open", folder.string()});
}

Status SpawnLauncher::spawn(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return fail("No program to start");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int code = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (code != 0)
    return fail(
        fmt::format("Could not start {}: {} (os error {})", argv[0], std::strerror(code), code));
  // Reaped in the background so the child leaves no zombie.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace bm::shell::gtk
