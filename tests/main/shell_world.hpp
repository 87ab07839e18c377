#pragma once
// The back end on the in-memory shell and screen, with settings and library
// folders of its own, for the start-up, tray, settings and editor tests.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "app/config.hpp"
#include "app/paths.hpp"
#include "core/ids.hpp"
#include "main/command_table.hpp"
#include "main/test_app.hpp"

namespace bm::testing {

namespace fs = std::filesystem;

struct ShellWorld : AppWorld {
  ShellWorld() { EXPECT_TRUE(shell.create(main_window_options())); }

  fs::path config_dir() const { return home.root() / "config" / "com.brindlemoor.capture"; }
  fs::path preferences_file() const { return config_dir() / "preferences.json"; }
  fs::path autostart_entry() const {
    return home.root() / "config" / "autostart" / "BrindlemoorCapture.desktop";
  }
  fs::path recordings() const { return library() / "recordings"; }
  fs::path captures() const { return library() / "captures"; }

  static void write(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  // The file's bytes, or absent when there is no regular file.
  static std::optional<std::string> read(const fs::path& path) {
    if (!fs::is_regular_file(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // A capture record the library reads back (no image is needed for that).
  std::string put_capture() {
    const std::string id = new_id();
    write(captures() / (id + ".json"), write_json(Json{{"id", id},
                                                       {"path", "p"},
                                                       {"thumbnailPath", "t"},
                                                       {"width", 4},
                                                       {"height", 3},
                                                       {"createdAt", 1}}));
    return id;
  }

  template <class T>
  T run(shell::Task<T> task) {
    return asio::co_spawn(runtime.executor(), std::move(task), asio::use_future).get();
  }

  // A command through the real table, as a page in `window` calls it, with
  // any raw bytes sent beside the arguments.
  shell::CommandAnswer call(std::string name, shell::CommandBody body = Json::object(),
                            std::string window = "main",
                            std::shared_ptr<shell::Bytes> data = nullptr) {
    AnswerCatcher catcher;
    EXPECT_TRUE(invoke_handler(app, {std::move(name), std::move(body), std::move(window),
                                     catcher.reply(), 0, std::move(data)}));
    return catcher.wait();
  }

  bool visible(std::string_view label) const {
    auto st = shell.state(label);
    return st && st->visible;
  }
  bool focused(std::string_view label) const {
    auto st = shell.state(label);
    return st && st->focused;
  }

  std::vector<shell::SentEvent> events_named(std::string_view name) const {
    std::vector<shell::SentEvent> out;
    for (auto& e : shell.sent_events())
      if (e.event == name) out.push_back(e);
    return out;
  }
  // For effects of detached tasks: waits up to five seconds for `done`.
  static bool eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  bool event_arrives(std::string_view name) const {
    return eventually([&] { return !events_named(name).empty(); });
  }

  std::vector<std::string> registered() const {
    std::vector<std::string> out;
    for (const auto& s : shell.registered_shortcuts()) out.push_back(s.to_string());
    return out;
  }
  // A recording in progress, as screen recording leaves it in AppState.
  std::shared_ptr<std::atomic<uint8_t>> start_fake_recording() {
    RecordingSession session;
    session.id = new_id();
    auto stop = session.stop_state;
    **state.recording_session.lock() = session;
    return stop;
  }
};

}  // namespace bm::testing
