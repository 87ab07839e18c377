#pragma once
// A whole back end on the in-memory shell and screen, for tests that need the
// application handle.
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>

#include "app/app.hpp"
#include "app/paths.hpp"
#include "main/temp_home.hpp"
#include "screen/fake/fake_screen.hpp"
#include "shell/fake/fake_shell.hpp"
#include "shell/runtime.hpp"

namespace bm::testing {

// Collects the one answer of a page call.
struct AnswerCatcher {
  std::shared_ptr<std::promise<shell::CommandAnswer>> promise =
      std::make_shared<std::promise<shell::CommandAnswer>>();
  std::shared_future<shell::CommandAnswer> future = promise->get_future().share();

  shell::Reply reply() const {
    auto p = promise;
    return shell::Reply([p](shell::CommandAnswer a) { p->set_value(std::move(a)); });
  }
  shell::CommandAnswer wait() const {
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
      throw std::runtime_error("no answer within 10 s");
    return future.get();
  }
};

// The application handle with its own per-user folders and the library in
// them. The home comes first: its folders are named in the environment before
// any runtime thread starts.
struct AppWorld {
  TempHome home;
  AppState state;
  shell::FakeShell shell;
  shell::Runtime runtime;
  screen::FakeScreen screen;
  Resources resources;
  App app{state, shell, runtime, screen, resources};

  explicit AppWorld(unsigned threads = 2) : runtime(threads, threads) {
    resources.library = open_library(library());
  }
  AppWorld(const AppWorld&) = delete;
  AppWorld& operator=(const AppWorld&) = delete;
  ~AppWorld() {
    state.recording_thread.join();
    runtime.shutdown();
  }

  std::filesystem::path library() const { return home.root() / "data" / kAppIdentifier; }
};

}  // namespace bm::testing
