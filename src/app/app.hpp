#pragma once
// The application handle every command, handler and job receives. It is a
// bundle of references to objects that live for the whole process, so copying
// it into a job is cheap and safe.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "app/app_state.hpp"
#include "app/paths.hpp"
#include "app/update_config.hpp"
#include "core/guarded.hpp"
#include "core/result.hpp"
#include "shell/runtime.hpp"
#include "shell/shell.hpp"

namespace bm::screen {
class Screen;
}

namespace bm {

class RecordingClock;

struct App;

// The pauses the program makes on purpose; tests shorten them.
struct Timings {
  // After hiding the program's windows and before a grab, so the compositor
  // has repainted what they covered: for a capture, and for a scrolling frame.
  std::atomic<std::chrono::milliseconds> hide_settle{std::chrono::milliseconds(220)};
  std::atomic<std::chrono::milliseconds> scroll_settle{std::chrono::milliseconds(220)};
  // Between the ticks of a delayed capture's countdown.
  std::atomic<std::chrono::milliseconds> countdown_tick{std::chrono::milliseconds(1000)};
};

// Services of screen capture that the library calls: screen capture sits
// above the library (it stores its captures through it). The program's setup
// points them at the real services; unset, the library does the least that
// keeps its own promises (storage/neighbours.hpp).
struct LibraryNeighbours {
  std::function<bool(const App&)> scrolling_capture_active;
  std::function<Status(const App&, std::string_view id)> close_capture_preview;
};

// What the process sets up once, before any command runs.
struct Resources {
  Timings timings;
  LibraryNeighbours neighbours;
  // Where updates come from, their key and limits, when a test says so (the
  // page driver's "update-config" line, the update test's executable); empty:
  // the settings built into the executable, all the shipped program uses.
  Guarded<std::optional<UpdateConfig>> update_config;
  // The library's folders, made once at start-up (the program's from
  // $XDG_DATA_HOME; a test's wherever it likes); the failure's text when
  // the root is unknown or the folders could not be made, which every
  // library command that needs them then answers.
  Result<LibraryLocation> library = fail("The library folder is not set up");
  // What recordings pace themselves by; null: the system's monotonic clock.
  RecordingClock* recording_clock = nullptr;
  // Makes the recording thread; unset: std::thread. Tests make it fail.
  ThreadSlot::Maker make_recording_thread;
};

struct App {
  AppState& state;
  shell::Shell& shell;
  shell::Runtime& runtime;
  screen::Screen& screen;
  Resources& resources;
};

}  // namespace bm
