#pragma once
// The capture back end on the fake shell and screen, with a library folder of
// its own, short timings and helpers to call the command rows.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "capture/capture.hpp"
#include "capture/grab.hpp"
#include "main/command_table.hpp"
#include "main/test_app.hpp"

namespace bm::testing {

// A file where the library folder should be: every store fails from now on.
inline void block_library(const std::filesystem::path& home) {
  std::filesystem::remove_all(home / "data");
  std::FILE* f = std::fopen((home / "data").c_str(), "w");
  std::fclose(f);
}

struct CaptureWorld : AppWorld {
  CaptureWorld() {
    resources.timings.hide_settle = std::chrono::milliseconds(0);
    resources.timings.countdown_tick = std::chrono::milliseconds(20);
    // Two small displays side by side; the second is primary.
    screen.set_displays({display(1, 0, 64, 48, false), display(2, 64, 32, 24, true)});
    shell::WindowOptions main;
    main.label = "main";
    EXPECT_TRUE(shell.create(main));
  }
  static screen::Display display(uint32_t id, int32_t x, uint32_t width, uint32_t height,
                                 bool primary) {
    screen::Display d{id, "Display " + std::to_string(id), x, 0, width, height, primary, {}};
    d.work_area = {x, 0, width, height};
    return d;
  }

  template <class T>
  T run(shell::Task<T> task) {
    return asio::co_spawn(runtime.executor(), std::move(task), asio::use_future).get();
  }

  // Starts a command and returns at once; wait() on the answer.
  AnswerCatcher start(std::string name, Json args = Json::object(), std::string window = "main") {
    AnswerCatcher catcher;
    EXPECT_TRUE(invoke_handler(
        app, {std::move(name), std::move(args), std::move(window), catcher.reply()}));
    return catcher;
  }
  // A command through the real table, as a page in `window` calls it.
  shell::CommandAnswer call(std::string name, Json args = Json::object(),
                            std::string window = "main") {
    return start(std::move(name), std::move(args), std::move(window)).wait();
  }
  // The failure text, or "" for success.
  std::string error_of(const shell::CommandAnswer& answer) {
    if (answer.kind != shell::CommandAnswer::Kind::Failure) return "";
    return answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
  }

  bool visible(std::string_view label) {
    auto st = shell.state(label);
    return st && st->visible;
  }
  void show_window(std::string label) {
    if (!shell.exists(label)) {
      shell::WindowOptions o;
      o.label = label;
      ASSERT_TRUE(shell.create(o));
    }
    ASSERT_TRUE(shell.show(label));
  }

  std::vector<std::string> events_named(std::string_view name) {
    std::vector<std::string> out;
    for (const auto& e : shell.sent_events())
      if (e.event == name) out.push_back(e.payload.dump());
    return out;
  }
  std::string last_grab() {
    std::string last;
    for (const auto& c : screen.calls())
      if (c.starts_with("grab ")) last = c;
    return last;
  }
  size_t grabs() {
    size_t n = 0;
    for (const auto& c : screen.calls()) n += c.starts_with("grab ");
    return n;
  }

  // The pending selection's fields, copied out; its claim stays in the slot.
  struct PendingView {
    uint32_t display_id = 0;
    uint32_t generation = 0;
    CapturePurpose purpose = CapturePurpose::Normal;
  };
  std::optional<PendingView> pending() {
    auto slot = state.pending_selection.lock();
    if (!slot || !**slot) return std::nullopt;
    return PendingView{(**slot)->display_id, (**slot)->generation, (**slot)->purpose};
  }
  std::optional<LastRegion> last_region() {
    auto slot = state.last_region.lock();
    return slot ? **slot : std::nullopt;
  }
  std::vector<std::string> previews() {
    auto slot = state.preview_windows.lock();
    return slot ? **slot : std::vector<std::string>{};
  }

  // Polls until `done` holds (the countdown and spawned requests run on their
  // own threads); fails the test after two seconds.
  void wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 400 && !done(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(done());
  }
};

struct CaptureFixture : ::testing::Test, CaptureWorld {};

}  // namespace bm::testing
