/*
 * Runs a private X server and programs on it as child processes. Starting the server yields a
 * display number read back through a pipe, and the name made from it goes into the DISPLAY
 * variable of whatever is launched later. Failures come back as null or false, with a reason if
 * the caller passed a string for it. Destruction ends the children in reverse order of dependence.
 */
#include "screen/xvfb.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace bm::test {

namespace {

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

void set_why(std::string* why, std::string text) {
  if (why) *why = std::move(text);
}

// Runs argv with stdout and stderr discarded and `fd` kept open as `child_fd`.
// The child gets SIGTERM when this process dies, so a crashed test leaves no
// server behind.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int fd = -1,
            int child_fd = -1) {
  // The pointers borrow from the caller's strings. Both arrays are built before the fork so that
  // the child need not allocate.
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  // A failed fork returns -1 here too. A failed exec can't be seen by the caller: the child just
  // exits with 127.
  if (pid != 0) return pid;
  // The child: async-signal-safe calls only.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // If the parent died before prctl took effect, no signal would ever come. A changed parent pid
  // reveals that case.
  if (getppid() != parent) _exit(127);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  dup2(null, 2);
  if (fd >= 0) dup2(fd, child_fd);
  execvpe(argv[0], argv.data(), envp.data());
  _exit(127);
}

void stop(pid_t pid) {
  // The guard matters because kill treats 0 and -1 as whole groups of processes, and a window
  // manager that was never started is stored as -1.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

std::vector<std::string> environment_with_display(const std::string& display) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // Drops the inherited entry so that the one added below is the only DISPLAY.
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
  }
  env.push_back("DISPLAY=" + display);
  return env;
}

}  // namespace

std::unique_ptr<Xvfb> Xvfb::start(const std::string& screen, std::string* why) {
  if (!on_path("Xvfb")) {
    set_why(why, "Xvfb is not installed");
    return nullptr;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    set_why(why, "pipe failed");
    return nullptr;
  }
  constexpr int kChildFd = 9;  // dup2 clears close-on-exec on the copy
  pid_t pid = spawn({"Xvfb", "-displayfd", std::to_string(kChildFd), "-screen", "0", screen,
                     "-nolisten", "tcp", "-noreset"},
                    environment_with_display(""), fds[1], kChildFd);
  // With the parent's copy of the write end closed, read reports end of file if the server exits
  // early, instead of leaving poll to time out.
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  char c = 0;
  // Reads byte by byte up to the newline: "93\n" gives "93" and the name ":93". The ten seconds
  // apply to each byte, not to the whole number.
  while (pid > 0 && poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') {
    number.push_back(c);
  }
  close(fds[0]);
  if (number.empty()) {
    stop(pid);
    set_why(why, "Xvfb did not start");
    return nullptr;
  }
  return std::unique_ptr<Xvfb>(new Xvfb(pid, ":" + number));
}

Xvfb::~Xvfb() {
  // Clients go before the server, and stop waits for each one, so they don't lose their display
  // while still running.
  for (pid_t program : programs_) stop(program);
  stop(window_manager_);
  stop(server_);
}

bool Xvfb::start_window_manager(std::string* why) {
  if (!on_path("icewm")) {
    set_why(why, "icewm is not installed");
    return false;
  }
  // Stored before any check, so the destructor also stops a window manager that started but never
  // became ready.
  window_manager_ = spawn({"icewm"}, environment_with_display(name_));
  ::Display* d = XOpenDisplay(name_.c_str());
  if (window_manager_ <= 0 || !d) {
    if (d) XCloseDisplay(d);
    set_why(why, "icewm did not start");
    return false;
  }
  Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  Atom list = XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False);
  Atom tray = XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False);
  // Ready once it has published both the check window and the window list,
  // and its task bar holds the system tray.
  bool ready = wait_until([&] {
    int count = 0;
    Atom* props = XListProperties(d, DefaultRootWindow(d), &count);
    bool has_check = false, has_list = false;
    for (int i = 0; i < count; ++i) {
      has_check = has_check || props[i] == check;
      has_list = has_list || props[i] == list;
    }
    if (props) XFree(props);
    return has_check && has_list && XGetSelectionOwner(d, tray) != None;
  });
  XCloseDisplay(d);
  if (!ready) set_why(why, "icewm did not take over the screen");
  return ready;
}

bool Xvfb::run(const std::vector<std::string>& args, const std::vector<std::string>& env,
               std::string* why) {
  if (args.empty() || !on_path(args.front())) {
    set_why(why, (args.empty() ? std::string("nothing") : args.front()) + " is not installed");
    return false;
  }
  std::vector<std::string> all = environment_with_display(name_);
  // A name given here replaces the inherited one.
  for (const auto& e : env) {
    // The '=' stays in the prefix, so "LANG=C" replaces LANG but leaves LANGUAGE alone.
    const std::string name = e.substr(0, e.find('=') + 1);
    std::erase_if(all, [&](const std::string& kept) { return kept.starts_with(name); });
  }
  all.insert(all.end(), env.begin(), env.end());
  const pid_t pid = spawn(args, all);
  if (pid <= 0) {
    set_why(why, args.front() + " did not start");
    return false;
  }
  // Success means only that the fork worked. A caller that needs the program ready has to wait for
  // it, for example with wait_until.
  programs_.push_back(pid);
  return true;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so it runs at least once even with a limit of zero.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace bm::test
