// The save step of a capture: bitmap -> {id}.png, {id}-preview.png and
// {id}.json in the library (encode, write, resize, encode, record).
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench/media/screen_content.hpp"
#include "storage/records.hpp"

namespace {

void BM_write_new_capture(benchmark::State& state) {
  const uint32_t width = static_cast<uint32_t>(state.range(0));
  const bm::RgbaBitmap image = bm::bench::screen_content(width, width * 9 / 16);
  char tmpl[] = "/tmp/bm-bench-XXXXXX";
  const std::filesystem::path home = mkdtemp(tmpl);
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  uint64_t bytes = 0;
  for (auto _ : state) {
    auto record = bm::write_new_capture(image);
    if (!record) {
      state.SkipWithError(record.error().c_str());
      break;
    }
    state.PauseTiming();
    bytes = std::filesystem::file_size(record->path) +
            std::filesystem::file_size(record->thumbnail_path);
    std::filesystem::remove_all(home / "com.brindlemoor.capture" / "captures");
    state.ResumeTiming();
  }
  state.counters["png+preview bytes"] = static_cast<double>(bytes);
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_write_new_capture)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
