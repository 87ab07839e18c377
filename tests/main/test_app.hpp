#pragma once
// The tests' one world: a whole back end on the in-memory shell and screen,
// wired as the program wires it, with per-user folders and a library of its
// own, and the helpers every module's tests share.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/paths.hpp"
#include "main/command_table.hpp"
#include "main/entry.hpp"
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
    wire_application(app);
  }
  AppWorld(const AppWorld&) = delete;
  AppWorld& operator=(const AppWorld&) = delete;
  ~AppWorld() {
    state.recording.thread.join();
    runtime.shutdown();
  }

  std::filesystem::path library() const { return home.root() / "data" / kAppIdentifier; }
  std::filesystem::path captures() const { return library() / "captures"; }
  std::filesystem::path projects() const { return library() / "projects"; }
  std::filesystem::path recordings() const { return library() / "recordings"; }
  std::filesystem::path config_dir() const { return home.root() / "config" / kAppIdentifier; }

  static void write(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  // The file's bytes; "" when it cannot be read.
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The file's bytes, or absent when there is no regular file.
  static std::optional<std::string> read_if_file(const std::filesystem::path& path) {
    if (!std::filesystem::is_regular_file(path)) return std::nullopt;
    return read(path);
  }

  // The failure text of an answer, or "" for a success.
  static std::string error_of(const shell::CommandAnswer& answer) {
    if (answer.kind != shell::CommandAnswer::Kind::Failure) return "";
    return answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
  }
  // For effects of detached tasks and other threads: true once `done` holds,
  // false after `limit`.
  static bool eventually(const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  template <class T>
  T run(shell::Task<T> task) {
    return asio::co_spawn(runtime.executor(), std::move(task), asio::use_future).get();
  }

  // Starts a command through the real table, as a page in `window` calls it
  // (with any raw bytes beside the arguments), and returns at once.
  AnswerCatcher start(std::string name, shell::CommandBody body = Json::object(),
                      std::string window = "main", std::shared_ptr<shell::Bytes> data = nullptr) {
    AnswerCatcher catcher;
    EXPECT_TRUE(invoke_handler(app, {std::move(name), std::move(body), std::move(window),
                                     catcher.reply(), 0, std::move(data)}));
    return catcher;
  }
  shell::CommandAnswer call(std::string name, shell::CommandBody body = Json::object(),
                            std::string window = "main",
                            std::shared_ptr<shell::Bytes> data = nullptr) {
    return start(std::move(name), std::move(body), std::move(window), std::move(data)).wait();
  }
  // The same with the arguments as a JSON value, so a call may spell them in braces.
  AnswerCatcher start(std::string name, Json args, std::string window = "main") {
    return start(std::move(name), shell::CommandBody(std::move(args)), std::move(window));
  }
  shell::CommandAnswer call(std::string name, Json args, std::string window = "main") {
    return call(std::move(name), shell::CommandBody(std::move(args)), std::move(window));
  }
  // A raw-bytes body (which a JSON value could also be made from).
  shell::CommandAnswer call(std::string name, shell::Bytes body, std::string window = "main") {
    return call(std::move(name), shell::CommandBody(std::move(body)), std::move(window));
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
  // The payloads of the events sent as `name`, as JSON text.
  std::vector<std::string> payloads_of(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& e : events_named(name)) out.push_back(e.payload.dump());
    return out;
  }
  bool event_arrives(std::string_view name) const {
    return eventually([&] { return !events_named(name).empty(); });
  }
};

}  // namespace bm::testing
