/*
 * Gives the storage tests an application world of their own and helpers that put files straight
 * into its captures and projects folders, without going through the code under test. The helpers
 * write small fixed contents, so a test can predict sizes, order and references. A test places its
 * files first, then calls the library functions, and checks the outcome through the folder
 * listings and the events the shell recorded.
 */
#pragma once
// The tests' world as a fixture, with stand-in captures and projects for the
// library's tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/ids.hpp"
#include "core/json.hpp"
#include "main/test_app.hpp"
#include "storage/records.hpp"

namespace bm::testing {

namespace fs = std::filesystem;

class LibraryTest : public ::testing::Test, public AppWorld {
 protected:
  // An empty clock ends the fixed time a test may have set, which would otherwise reach into later
  // tests of the same process.
  ~LibraryTest() override { set_clock_for_test({}); }

  // A capture's three files without encoding anything: small stand-in
  // image files and a record with the given createdAt.
  std::string put_capture(uint64_t created_at, std::string id = new_id()) {
    // Nine bytes here and seven in the preview: the usage tests add up these sizes.
    write(captures() / (id + ".png"), "png-bytes");
    write(captures() / (id + "-preview.png"), "preview");
    // The stored paths name no real file. Readers rebuild both from the record's file name, so "x"
    // and "y" must never show up in a result.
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
    // With an error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
      out.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare with a fixed list.
    std::sort(out.begin(), out.end());
    return out;
  }

  std::vector<shell::SentEvent> events() const { return shell.sent_events(); }
};

}  // namespace bm::testing
