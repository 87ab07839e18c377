/*
 * Starts and ends the helper processes of a private X display. start() launches Xvfb, learns the
 * display number through a pipe and exports DISPLAY; start_window_manager() relies on that, since
 * icewm finds its server through the variable, and polls the display until icewm is ready. The
 * destructor ends both. The remaining functions run programs to completion and restart the binary
 * inside its own D-Bus session.
 */
#include "x_session.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bm::test {

namespace {

// A helper server: output discarded, killed with the test process.
pid_t spawn_server(const std::vector<std::string>& argv, int keep_fd = -1) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Taken before the fork so that the child can tell whether its parent is still there.
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the parent died before prctl() took effect, its death signal will never come; a changed
  // parent pid reveals this and the child ends itself.
  if (::getppid() != parent) ::_exit(127);
  int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, 0);
  ::dup2(null, 1);
  ::dup2(null, 2);
  // dup2() gives a copy without close-on-exec, but does nothing when source and target are both 3.
  // In that case the flag has to be cleared by hand, or exec would close the pipe.
  if (keep_fd == 3) ::fcntl(3, F_SETFD, 0);
  if (keep_fd >= 0 && keep_fd != 3) ::dup2(keep_fd, 3);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

void stop(pid_t& pid) {
  // A pid of 0 or -1 would make kill() signal a whole process group or every process it may reach.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  // 200 rounds of 10 ms give the process about two seconds to end by itself before SIGKILL.
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  pid = -1;
}

bool on_path(const char* program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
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

XSession::~XSession() {
  // The window manager is a client of the server, so it goes first.
  stop(wm_);
  stop(xvfb_);
}

bool XSession::xvfb_installed() {
  return on_path("Xvfb");
}

bool XSession::start() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return false;
  }
  xvfb_ = spawn_server(
      {"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"},
      fds[1]);
  ::close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // Xvfb writes its number and a newline once it is ready: "99\n" becomes display ":99". The
  // parent's write end is already closed, so an Xvfb that fails to start ends the read at once;
  // otherwise each byte may take up to 10 seconds.
  while (::poll(&p, 1, 10000) > 0) {
    char c;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number.push_back(c);
  }
  ::close(fds[0]);
  if (xvfb_ < 0 || number.empty()) {
    error_ = "Xvfb did not start";
    return false;
  }
  display_ = ":" + number;
  ::setenv("DISPLAY", display_.c_str(), 1);
  return true;
}

bool XSession::start_window_manager() {
  wm_ = spawn_server({"icewm"});
  // Only a failed fork shows here. A missing icewm exits in the child and is noticed when the wait
  // below runs out.
  if (wm_ < 0) {
    error_ = "icewm did not start";
    return false;
  }
  Display* display = XOpenDisplay(display_.c_str());
  if (!display) return false;
  Atom tray = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  bool ready = false;
  // At most 1000 rounds of 10 ms, about ten seconds. Both signs are needed: the window manager's
  // check property on the root window and an owner of the tray selection.
  for (int i = 0; i < 1000 && !ready; ++i) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    // A property that does not exist also returns Success, with no items, hence the test of
    // `count`.
    bool wm =
        XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, AnyPropertyType,
                           &type, &format, &count, &after, &data) == Success &&
        count == 1;
    if (data) XFree(data);
    ready = wm && XGetSelectionOwner(display, tray) != None;
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XCloseDisplay(display);
  if (!ready) error_ = "icewm did not take the tray";
  return ready;
}

int run_program(const std::string& program, const std::string& arg1, const std::string& arg2,
                const std::string& arg3) {
  std::vector<std::string> argv = {program};
  for (const auto* a : {&arg1, &arg2, &arg3}) {
    if (!a->empty()) argv.push_back(*a);
  }
  pid_t pid = spawn(argv);
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void enter_test_session(int argc, char** argv) {
  // Set by the first pass and inherited through exec, so the second pass stops here instead of
  // restarting forever.
  if (std::getenv("BM_TEST_SESSION") != nullptr) return;
  ::setenv("BM_TEST_SESSION", "1", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  ::setenv("GDK_BACKEND", "x11", 1);
  if (!on_path("dbus-run-session")) return;
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  self[n] = '\0';
  std::vector<char*> args = {const_cast<char*>("dbus-run-session"), const_cast<char*>("--"), self};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
}

}  // namespace bm::test
