// The save step of a capture: bitmap -> {id}.png, {id}-preview.png and
// {id}.json in the library (encode, write, resize, encode, record).
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <filesystem>

#include "app/app.hpp"
#include "bench/media/busy_content.hpp"
#include "bench/media/screen_content.hpp"
#include "screen/fake/fake_screen.hpp"
#include "shell/fake/fake_shell.hpp"
#include "storage/export.hpp"
#include "storage/records.hpp"

namespace {

// A library in a folder of its own, removed after.
struct Library {
  static std::filesystem::path made_home() {
    char tmpl[] = "/tmp/bm-bench-XXXXXX";
    return mkdtemp(tmpl);
  }
  Library() { resources.library = bm::open_library(home / bm::kAppIdentifier); }
  ~Library() {
    runtime.shutdown();
    std::filesystem::remove_all(home);
  }
  const std::filesystem::path home = made_home();
  bm::AppState app_state;
  bm::shell::FakeShell shell;
  bm::shell::Runtime runtime{1, 1};
  bm::screen::FakeScreen screen;
  bm::Resources resources;
  const bm::App app{app_state, shell, runtime, screen, resources};
};

// Args: width, content (0 a screen of windows, 1 busy: photo-like noise
// and a terminal of text, as the whole-program benchmark paints).
void BM_write_new_capture(benchmark::State& state) {
  const uint32_t width = static_cast<uint32_t>(state.range(0));
  const bm::RgbaBitmap image = state.range(1) ? bm::bench::busy_content(width, width * 9 / 16)
                                              : bm::bench::screen_content(width, width * 9 / 16);
  Library library;
  const bm::App& app = library.app;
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
    for (const auto& entry :
         std::filesystem::directory_iterator(library.resources.library->captures))
      std::filesystem::remove(entry.path());
    state.ResumeTiming();
  }
  state.counters["png+preview bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_write_new_capture)
    ->Args({1920, 0})
    ->Args({3840, 0})
    ->Args({1920, 1})
    ->Args({3840, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A JPEG export of a stored capture at quality 90: read, decode, flatten,
// encode and the synced write, as export_capture_to runs it.
void BM_export_jpeg(benchmark::State& state) {
  const uint32_t width = static_cast<uint32_t>(state.range(0));
  Library library;
  const bm::App& app = library.app;
  const std::filesystem::path& home = library.home;
  auto record = bm::write_new_capture(app, bm::bench::screen_content(width, width * 9 / 16));
  if (!record) state.SkipWithError(record.error().c_str());
  const std::string target = (home / "out.jpg").string();
  for (auto _ : state) {
    if (!record) break;
    if (auto done = bm::export_capture_file(app, record->id, target, "jpg", 90, true); !done) {
      state.SkipWithError(done.error().c_str());
      break;
    }
  }
}
BENCHMARK(BM_export_jpeg)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
