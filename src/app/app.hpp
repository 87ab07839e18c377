#pragma once
// The application handle every command, handler and job receives. It is a
// bundle of references to objects that live for the whole process, so copying
// it into a job is cheap and safe.
#include <filesystem>

#include "app/app_state.hpp"
#include "shell/runtime.hpp"
#include "shell/shell.hpp"

namespace bm::screen {
class Screen;
}

namespace bm {

struct App {
  AppState& state;
  shell::Shell& shell;
  shell::Runtime& runtime;
  screen::Screen& screen;
};

// Claims capture_busy elsewhere; destroying the guard gives it back on every
// way out.
class CaptureBusyGuard {
 public:
  explicit CaptureBusyGuard(const App& app) : state_(&app.state) {}
  CaptureBusyGuard(const CaptureBusyGuard&) = delete;
  CaptureBusyGuard& operator=(const CaptureBusyGuard&) = delete;
  ~CaptureBusyGuard() { state_->capture_busy.store(false); }

 private:
  AppState* state_;
};

}  // namespace bm
