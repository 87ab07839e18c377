// The save step of a capture: bitmap -> {id}.png, {id}-preview.png and
// {id}.json in the library (encode, write, resize, encode, record).
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <filesystem>

#include "app/app.hpp"
#include "bench/media/screen_content.hpp"
#include "screen/fake/fake_screen.hpp"
#include "shell/fake/fake_shell.hpp"
#include "storage/records.hpp"

namespace {

void BM_write_new_capture(benchmark::State& state) {
  const uint32_t width = static_cast<uint32_t>(state.range(0));
  const bm::RgbaBitmap image = bm::bench::screen_content(width, width * 9 / 16);
  char tmpl[] = "/tmp/bm-bench-XXXXXX";
  const std::filesystem::path home = mkdtemp(tmpl);
  bm::AppState app_state;
  bm::shell::FakeShell shell;
  bm::shell::Runtime runtime{1, 1};
  bm::screen::FakeScreen screen;
  bm::Resources resources;
  resources.library = bm::open_library(home / bm::kAppIdentifier);
  const bm::App app{app_state, shell, runtime, screen, resources};
  uint64_t bytes = 0;
  for (auto _ : state) {
    auto record = bm::write_new_capture(app, image);
    if (!record) {
      state.SkipWithError(record.error().c_str());
      break;
    }
    state.PauseTiming();
    bytes = std::filesystem::file_size(record->path) +
            std::filesystem::file_size(record->thumbnail_path);
    for (const auto& entry : std::filesystem::directory_iterator(resources.library->captures))
      std::filesystem::remove(entry.path());
    state.ResumeTiming();
  }
  state.counters["png+preview bytes"] = static_cast<double>(bytes);
  runtime.shutdown();
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_write_new_capture)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
