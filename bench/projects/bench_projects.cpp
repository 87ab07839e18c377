// The stages of an autosave of a 2.0 MB and a 3.2 MB project (203 or 330 pen
// strokes of 200 points, 170 other items, coordinates at full double
// precision, as a page sends them): reading the argument text into a tree,
// indexing the project's text, and storing it with fsync. The argument of
// each benchmark is the stroke count.
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <random>

#include <fmt/format.h>

#include "app/app.hpp"
#include "bench/projects/large_project.hpp"
#include "core/json.hpp"
#include "core/json_index.hpp"
#include "projects/project_store.hpp"
#include "screen/fake/fake_screen.hpp"
#include "shell/fake/fake_shell.hpp"
#include "storage/records.hpp"

namespace {

struct Library {
  Library() {
    char tmpl[] = "/tmp/bm-bench-XXXXXX";
    home = mkdtemp(tmpl);
    resources.library = bm::open_library(home / bm::kAppIdentifier);
    auto record =
        bm::write_new_capture(app, bm::RgbaBitmap{8, 8, std::vector<uint8_t>(8 * 8 * 4, 255)});
    if (record) id = record->id;
  }
  // The page's argument text with `strokes` pen strokes, made once.
  const std::string& text(int strokes) {
    auto [it, made] = texts.try_emplace(strokes);
    if (made) it->second = bm::bench::large_project_arguments(id, strokes);
    return it->second;
  }
  ~Library() {
    runtime.shutdown();
    std::filesystem::remove_all(home);
  }
  std::filesystem::path home;
  bm::AppState app_state;
  bm::shell::FakeShell shell;
  bm::shell::Runtime runtime{1, 1};
  bm::screen::FakeScreen screen;
  bm::Resources resources;
  const bm::App app{app_state, shell, runtime, screen, resources};
  std::string id;
  std::map<int, std::string> texts;
};

Library& library() {
  static Library one;
  return one;
}

void BM_read_arguments(benchmark::State& state) {
  const std::string& text = library().text(int(state.range(0)));
  for (auto _ : state) {
    auto args = bm::parse_json_unique(text);
    benchmark::DoNotOptimize(args);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_read_arguments)->Arg(203)->Arg(330)->Unit(benchmark::kMillisecond)->UseRealTime();

// The project's own text, as the page sends it beside the arguments.
std::string_view project_of(const std::string& args) {
  const size_t at = args.find(R"("project":)") + 10;
  return std::string_view(args).substr(at, args.size() - at - 1);
}

void BM_index_project(benchmark::State& state) {
  const std::string& text = library().text(int(state.range(0)));
  for (auto _ : state) {
    auto index = bm::index_json(project_of(text));
    benchmark::DoNotOptimize(index);
  }
}
BENCHMARK(BM_index_project)->Arg(203)->Arg(330)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_store_project(benchmark::State& state) {
  Library& lib = library();
  const std::string& text = lib.text(int(state.range(0)));
  for (auto _ : state) {
    auto saved = bm::save_project_file(lib.app, lib.id, project_of(text));
    if (!saved) {
      state.SkipWithError(saved.error().c_str());
      break;
    }
  }
}
BENCHMARK(BM_store_project)->Arg(203)->Arg(330)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_encode_project(benchmark::State& state) {
  Library& lib = library();
  const std::string& text = lib.text(int(state.range(0)));
  for (auto _ : state) {
    auto bytes = bm::encode_project_text(lib.app, project_of(text));
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_encode_project)->Arg(203)->Arg(330)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_copy_and_free(benchmark::State& state) {
  const bm::Json project = (*bm::parse_json_unique(library().text(int(state.range(0)))))["project"];
  for (auto _ : state) {
    bm::Json copy = project;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_copy_and_free)->Arg(203)->Arg(330)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
