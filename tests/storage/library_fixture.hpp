#pragma once
// A library in a fresh temporary folder, given to the application handle, with
// the in-memory shell and screen behind it.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/paths.hpp"
#include "core/clock.hpp"
#include "core/ids.hpp"
#include "core/json.hpp"
#include "main/temp_home.hpp"
#include "screen/fake/fake_screen.hpp"
#include "shell/fake/fake_shell.hpp"
#include "shell/runtime.hpp"
#include "storage/records.hpp"

namespace bm::testing {

namespace fs = std::filesystem;

class LibraryTest : public ::testing::Test {
 protected:
  LibraryTest() : root_(home_ / "com.brindlemoor.capture") {
    resources_.library = open_library(root_);
  }
  ~LibraryTest() override {
    set_clock_for_test({});
    runtime_.shutdown();
  }

  template <class T>
  T run(shell::Task<T> task) {
    return asio::co_spawn(runtime_.executor(), std::move(task), asio::use_future).get();
  }

  fs::path captures() const { return root_ / "captures"; }
  fs::path projects() const { return root_ / "projects"; }

  static void write(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // A capture's three files without encoding anything: small stand-in
  // image files and a record with the given createdAt.
  std::string put_capture(uint64_t created_at, std::string id = new_id()) {
    write(captures() / (id + ".png"), "png-bytes");
    write(captures() / (id + "-preview.png"), "preview");
    write(captures() / (id + ".json"), write_json(Json{{"id", id},
                                                       {"path", "x"},
                                                       {"thumbnailPath", "y"},
                                                       {"width", 10},
                                                       {"height", 20},
                                                       {"createdAt", created_at}}));
    return id;
  }

  // A project of capture `owner` showing `source` and the given images.
  void put_project(const std::string& owner, const std::string& source,
                   std::vector<std::string> images = {}, int version = 1) {
    Json annotations = Json::array();
    for (const auto& image : images)
      annotations.push_back({{"id", "a"},
                             {"tool", "image"},
                             {"start", {{"x", 0}, {"y", 0}}},
                             {"end", {{"x", 1}, {"y", 1}}},
                             {"points", Json::array()},
                             {"color", ""},
                             {"width", 1},
                             {"fontSize", 1},
                             {"opacity", 1},
                             {"text", ""},
                             {"imageId", image}});
    write(
        projects() / (owner + ".json"),
        write_json(Json{{"version", version}, {"sourceId", source}, {"annotations", annotations}}));
  }

  std::vector<std::string> names(const fs::path& dir) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::vector<shell::SentEvent> events() const { return shell_.sent_events(); }

  TempDir home_{"library"};
  fs::path root_;
  AppState state_;
  shell::FakeShell shell_;
  shell::Runtime runtime_{2, 2};
  screen::FakeScreen screen_;
  Resources resources_;
  App app_{state_, shell_, runtime_, screen_, resources_};
};

}  // namespace bm::testing
