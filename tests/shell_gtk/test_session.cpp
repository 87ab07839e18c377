/*
 * Runs helper programs to completion and moves a test binary into a D-Bus session of its own.
 * enter_test_session sets the variables and replaces the process with dbus-run-session, which
 * starts the same binary with the same arguments; there BM_TEST_SESSION is already set and the
 * call returns at once. main calls it before GoogleTest reads the arguments.
 */
#include "test_session.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace bm::test {

namespace {

pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

bool on_path(const char* program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // With "<=" a PATH that ends in a colon still gets its last, empty entry looked at.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    std::string dir =
        dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

}  // namespace

int run_program(const std::string& program, const std::string& arg1, const std::string& arg2,
                const std::string& arg3) {
  std::vector<std::string> argv = {program};
  for (const auto* a : {&arg1, &arg2, &arg3}) {
    // An empty argument counts as not given and is left out.
    if (!a->empty()) argv.push_back(*a);
  }
  pid_t pid = spawn(argv);
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A program ended by a signal has no exit status and gives -1, like one that could not be
  // started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void enter_test_session(int argc, char** argv) {
  if (std::getenv("BM_TEST_SESSION") != nullptr) return;
  ::setenv("BM_TEST_SESSION", "1", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  ::setenv("GDK_BACKEND", "x11", 1);
  if (!on_path("dbus-run-session")) return;
  char self[4096];
  // readlink() adds no terminator, so one byte is kept free for it.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  self[n] = '\0';
  std::vector<char*> args = {const_cast<char*>("dbus-run-session"), const_cast<char*>("--"), self};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
}

}  // namespace bm::test
