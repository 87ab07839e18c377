#include "shell/gtk/launcher.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace bm::shell::gtk {

namespace {

// The desktop's own opener: it hands the folder to the user's file manager.
// A fixed system tool, so it is named by its absolute path.
constexpr const char* kDesktopOpener = "/usr/bin/xdg-open";

}  // namespace

Status SpawnLauncher::open_folder(const std::filesystem::path& folder) {
  // Absolute, so the opener can never read it as one of its options.
  if (!folder.is_absolute())
    return fail(fmt::format("Not an absolute folder: {}", folder.string()));
  return spawn({kDesktopOpener, folder.string()});
}

Status SpawnLauncher::spawn(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return fail("No program to start");
  // What runs is decided here, never by a search of PATH.
  if (argv[0].front() != '/') return fail(fmt::format("Not an absolute program path: {}", argv[0]));
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int code = ::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ);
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
