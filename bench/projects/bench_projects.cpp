// The stages of an autosave of a 2.0 MB and a 3.2 MB project (203 or 330 pen
// strokes of 200 points, 170 other items, coordinates at full double
// precision, as a page sends them): reading the argument text, and storing
// the project with fsync. The argument of each benchmark is the stroke count.
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <random>

#include <fmt/format.h>

#include "app/app.hpp"
#include "core/json.hpp"
#include "projects/project_store.hpp"
#include "screen/fake/fake_screen.hpp"
#include "shell/fake/fake_shell.hpp"
#include "storage/records.hpp"

namespace {

// The page's JSON text of the editor benchmark's large project.
std::string project_text(const std::string& source, int strokes) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(0, 1);
  const char* colours[] = {"#9ee9c4", "#ff6969", "#ffd36c", "#7ab7ff", "#c59bff", "#ffffff"};
  const char* tools[] = {"arrow", "rectangle", "ellipse", "step", "highlight", "text", "redact"};
  std::string items;
  auto point = [](double x, double y) { return fmt::format(R"({{"x":{},"y":{}}})", x, y); };
  for (int n = 0; n < strokes + 170; ++n) {
    const bool pen = n < strokes;
    const std::string tool = pen ? "pen" : tools[(n - strokes) % 7];
    const double x = unit(random) * 3540, y = unit(random) * 1960;
    std::string points = point(x, y);
    double ex = x + 40 + unit(random) * 250, ey = y + 30 + unit(random) * 160;
    if (pen) {
      for (int i = 1; i < 200; ++i) points += "," + point(x + i * 0.9, y + 40 * std::sin(i / 9.0));
      ex = x + 199 * 0.9;
      ey = y + 40 * std::sin(199 / 9.0);
    }
    if (n) items += ',';
    items += fmt::format(
        R"({{"id":"00000000-0000-4000-8000-{:012x}","tool":"{}","start":{},"end":{},"color":"{}","width":4,"text":"{}","fontSize":28,"opacity":0.3,"points":[{}]}})",
        n + 1, tool, point(x, y), point(ex, ey), tool == "redact" ? "#000000" : colours[n % 6],
        tool == "text" ? fmt::format("Note {}", n) : "", points);
  }
  return fmt::format(
      R"({{"id":"{}","project":{{"version":1,"sourceId":"{}","annotations":[{}],"crop":null,"outputSize":null}}}})",
      source, source, items);
}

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
    if (made) it->second = project_text(id, strokes);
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

void BM_store_project(benchmark::State& state) {
  Library& lib = library();
  const bm::Json project = (*bm::parse_json_unique(lib.text(int(state.range(0)))))["project"];
  for (auto _ : state) {
    auto saved = bm::save_project_file(lib.app, lib.id, project);
    if (!saved) {
      state.SkipWithError(saved.error().c_str());
      break;
    }
  }
}
BENCHMARK(BM_store_project)->Arg(203)->Arg(330)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_encode_project(benchmark::State& state) {
  Library& lib = library();
  const bm::Json project = (*bm::parse_json_unique(lib.text(int(state.range(0)))))["project"];
  for (auto _ : state) {
    auto bytes = bm::encode_project(lib.app, project);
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
