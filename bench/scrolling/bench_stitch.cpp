// Scrolling capture frames of 1920-wide regions: the overlap search, and the search with
// the stitch onto a tall capture.
#include <benchmark/benchmark.h>

#include <vector>

#include "scrolling/stitch.hpp"
#include "scrolling/test_frames.hpp"

namespace {

using bm::RgbaBitmap;
namespace sc = bm::scrolling;
using sc::testing::noise;
using sc::testing::rows_of;

// Two frames `height` rows high, the second moved up by a third of it.
void BM_find_scroll_offset(benchmark::State& state) {
  const auto height = static_cast<uint32_t>(state.range(0));
  const RgbaBitmap page = noise(1920, height + height / 3, 1);
  const RgbaBitmap previous = rows_of(page, 0, height), next = rows_of(page, height / 3, height);
  for (auto _ : state) benchmark::DoNotOptimize(sc::find_scroll_offset(previous, next));
}
BENCHMARK(BM_find_scroll_offset)->Arg(1080)->Arg(16384)->Unit(benchmark::kMillisecond);

// One 1080-row frame moved 360 rows, searched and stitched onto a 16000-row capture
// that earlier frames already grew (its new rows' memory has been touched before).
void BM_grow_scroll_capture(benchmark::State& state) {
  const RgbaBitmap page = noise(1920, 16000 + 360, 2);
  RgbaBitmap stitched = rows_of(page, 0, 1080);
  (void)sc::stitch_scroll_frame(stitched, rows_of(page, 16000 - 1080, 1080), 16000 - 1080);
  const RgbaBitmap last = rows_of(page, 16000 - 1080, 1080);
  const RgbaBitmap next = rows_of(page, 16000 - 1080 + 360, 1080);
  for (auto _ : state) {
    benchmark::DoNotOptimize(sc::grow_scroll_capture(stitched, last, next));
    state.PauseTiming();
    stitched.pixels.resize(size_t{1920} * 16000 * 4);
    stitched.height = 16000;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_grow_scroll_capture)->Unit(benchmark::kMillisecond);

// A whole capture from 1080 to 16200 rows, 360 rows a frame; each frame appends rows of
// memory never touched before, as in a real session.
void BM_scrolling_session(benchmark::State& state) {
  constexpr uint32_t step = 360, frames = (16200 - 1080) / step;
  const RgbaBitmap page = noise(1920, 16200, 3);
  std::vector<RgbaBitmap> grabs;
  for (uint32_t i = 0; i <= frames; ++i) grabs.push_back(rows_of(page, i * step, 1080));
  for (auto _ : state) {
    RgbaBitmap stitched = grabs[0];
    for (uint32_t i = 1; i <= frames; ++i) {
      benchmark::DoNotOptimize(sc::grow_scroll_capture(stitched, grabs[i - 1], grabs[i]));
    }
    state.PauseTiming();
    stitched = {};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_scrolling_session)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
