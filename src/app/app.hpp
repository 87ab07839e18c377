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

}  // namespace bm
