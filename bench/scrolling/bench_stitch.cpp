// Scrolling capture frames: the overlap search on pages of text and of noise at three
// region sizes, each four times the pixels of the one before; one add-frame (search and
// stitch) of a 1920 x 1000 region onto a tall capture, plain and in a window with its
// furniture; and a whole capture.
#include <benchmark/benchmark.h>

#include <vector>

#include "scrolling/stitch.hpp"
#include "scrolling/test_frames.hpp"

namespace {

using bm::RgbaBitmap;
namespace sc = bm::scrolling;
using sc::testing::document;
using sc::testing::noise;
using sc::testing::rows_of;

RgbaBitmap page_of(bool text, uint32_t width, uint32_t height, uint32_t seed) {
  return text ? document(width, height, seed) : noise(width, height, seed);
}

// Two frames of width x height, the second moved up by a third of the height.
void BM_find_scroll_offset(benchmark::State& state) {
  const bool text = state.range(0) != 0;
  const auto width = static_cast<uint32_t>(state.range(1));
  const auto height = static_cast<uint32_t>(state.range(2));
  const RgbaBitmap page = page_of(text, width, height + height / 3, 1);
  const RgbaBitmap previous = rows_of(page, 0, height), next = rows_of(page, height / 3, height);
  if (sc::find_scroll_offset(previous, next) != height / 3) {
    state.SkipWithError("the frames were not placed right");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(sc::find_scroll_offset(previous, next));
  state.SetLabel(text ? "text" : "noise");
  state.SetItemsProcessed(state.iterations() * int64_t{width} * height);
}
BENCHMARK(BM_find_scroll_offset)
    ->ArgsProduct({{1, 0}, {960}, {500}})
    ->Args({1, 1920, 1000})
    ->Args({0, 1920, 1000})
    ->Args({1, 3840, 2000})
    ->Args({0, 3840, 2000})
    ->Args({1, 1920, 16384})
    ->Unit(benchmark::kMillisecond);

// Times `next` searched after `last` and stitched onto a capture of `height` rows grown
// before (its new rows' memory has been touched), taken back to that height after each
// frame: what one "Add frame" costs once the frame is grabbed.
void time_add_frame(benchmark::State& state, RgbaBitmap stitched, const RgbaBitmap& last,
                    const RgbaBitmap& next, uint32_t moved) {
  const uint32_t height = stitched.height;
  const size_t bytes = stitched.pixels.size();
  const auto take_back = [&] {
    stitched.pixels.resize(bytes);
    stitched.height = height;
  };
  (void)sc::grow_scroll_capture(stitched, last, next);
  take_back();
  for (auto _ : state) {
    if (sc::grow_scroll_capture(stitched, last, next) != moved) {
      state.SkipWithError("the frame was not placed right");
      return;
    }
    state.PauseTiming();
    take_back();
    state.ResumeTiming();
  }
}

// One 1920 x 1000 frame of text moved 330 rows onto a 15000-row capture.
void BM_add_frame_1920x1000(benchmark::State& state) {
  const RgbaBitmap page = document(1920, 15000 + 330, 2);
  time_add_frame(state, rows_of(page, 0, 15000), rows_of(page, 15000 - 1000, 1000),
                 rows_of(page, 15000 - 1000 + 330, 1000), 330);
}
BENCHMARK(BM_add_frame_1920x1000)->Unit(benchmark::kMillisecond);

// The same in a window: a 1920 x 1000 region with a toolbar, a side bar, a scroll bar whose
// thumb moves, a shadow under the toolbar and a status line that changed, all set aside.
void BM_add_frame_window_1920x1000(benchmark::State& state) {
  const sc::testing::Furniture furniture{80, 24, 300, 15, 8};
  const RgbaBitmap page = document(1920 - 315, 6000, 4);
  const RgbaBitmap last = sc::testing::window_frame(page, 0, 3000, 1920, 1000, furniture);
  time_add_frame(state, last, last,
                 sc::testing::window_frame(page, 0, 3330, 1920, 1000, furniture, 1), 330);
}
BENCHMARK(BM_add_frame_window_1920x1000)->Unit(benchmark::kMillisecond);

// A whole capture of text from 1000 to 16000 rows, 375 rows a frame; each frame appends
// rows of memory never touched before, as in a real session.
void BM_scrolling_session(benchmark::State& state) {
  constexpr uint32_t step = 375, frames = (16000 - 1000) / step;
  const RgbaBitmap page = document(1920, 16000, 3);
  std::vector<RgbaBitmap> grabs;
  for (uint32_t i = 0; i <= frames; ++i) grabs.push_back(rows_of(page, i * step, 1000));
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
