// Grab and convert costs of the X11 screen, under an Xvfb of the benchmark's
// own at 3840 x 2160 (a 1920 x 1080 grab takes a quarter of it).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "screen/convert.hpp"
#include "screen/x11/x11_screen.hpp"
#include "screen/xvfb.hpp"

namespace {

using bm::screen::Rect;
using bm::screen::Screen;

// Times grabbing and pixel conversion at 1920 x 1080 and 3840 x 2160, plus the bounds and cursor
// queries. The screen benchmarks share one X server and two long-lived connections, which the
// first call of server() sets up and later calls reuse. When setup fails, a pointer stays null or
// `why` holds a reason, and the benchmarks turn that into a skip. The conversion benchmarks need
// no server and work on plain buffers. Members are destroyed in reverse order, so the connections
// close before the server they talk to goes away.
struct Server {
  std::unique_ptr<bm::test::Xvfb> xvfb;
  std::unique_ptr<Screen> shm, get_image;
  std::string why;
};

Server& server() {
  static Server s = [] {
    Server s;
    s.xvfb = bm::test::Xvfb::start("3840x2160x24", &s.why);
    if (!s.xvfb) return s;
    // A failed open leaves its pointer null and does not touch `why`, so grab() then reports "no
    // screen".
    if (auto opened = bm::screen::open_x11_screen(s.xvfb->name(), true)) s.shm = std::move(*opened);
    if (auto opened = bm::screen::open_x11_screen(s.xvfb->name(), false)) {
      s.get_image = std::move(*opened);
    }
    return s;
  }();
  return s;
}

// The member pointer picks the connection, so both grab paths run through the same loop and differ
// only in how the screen was opened.
void grab(benchmark::State& state, std::unique_ptr<Screen> Server::*which) {
  Screen* screen = (server().*which).get();
  if (!screen)
    return state.SkipWithError(server().why.empty() ? "no screen" : server().why.c_str());
  Rect area{0, 0, static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1))};
  bm::RgbaBitmap frame;
  // The bitmap gets its memory here and is reused below, so the loop times grabs into a buffer
  // that already has its size.
  if (!screen->grab_into(area, frame)) return state.SkipWithError("grab failed");  // warm-up
  for (auto _ : state) {
    auto grabbed = screen->grab_into(area, frame);
    benchmark::DoNotOptimize(frame.pixels.data());
    // SkipWithError does not leave the loop by itself, hence the return.
    if (!grabbed) return state.SkipWithError(grabbed.error().c_str());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.pixels.size()));
}

void BM_GrabShm(benchmark::State& state) {
  grab(state, &Server::shm);
}
void BM_GrabGetImage(benchmark::State& state) {
  grab(state, &Server::get_image);
}
BENCHMARK(BM_GrabShm)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrabGetImage)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

// A screenshot: a warm connection, but a new bitmap each time (fresh pages).
void BM_GrabShmNewBitmap(benchmark::State& state) {
  Screen* screen = server().shm.get();
  if (!screen) return state.SkipWithError("no screen");
  Rect area{0, 0, static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1))};
  for (auto _ : state) benchmark::DoNotOptimize(screen->grab(area));
}
BENCHMARK(BM_GrabShmNewBitmap)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond);

// The first grab into a fresh screen connection: segment creation and page faults.
void BM_FirstGrabShm(benchmark::State& state) {
  if (!server().xvfb) return state.SkipWithError(server().why.c_str());
  Rect area{0, 0, static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1))};
  for (auto _ : state) {
    // Connecting stays outside the measured time; only the first grab on the new connection
    // counts.
    state.PauseTiming();
    auto screen = bm::screen::open_x11_screen(server().xvfb->name(), true);
    state.ResumeTiming();
    benchmark::DoNotOptimize((*screen)->grab(area));
    state.PauseTiming();
    // Closes the connection while the clock is stopped. Left to the end of the loop body, the
    // close would run after ResumeTiming and be counted.
    screen->reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstGrabShm)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

void convert(benchmark::State& state, void (*fn)(const bm::screen::PixelRows&)) {
  auto width = static_cast<uint32_t>(state.range(0));
  auto height = static_cast<uint32_t>(state.range(1));
  // Filling both buffers touches their pages before the loop, so the first conversion does not pay
  // for page faults.
  std::vector<uint8_t> src(size_t{width} * height * 4, 0x5A), dst(src.size());
  for (auto _ : state) {
    // Rows are packed without padding: at width 1920 both strides are 7680 bytes.
    fn({src.data(), size_t{width} * 4, dst.data(), size_t{width} * 4, width, height});
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.size()));
}

void BM_ConvertScalar(benchmark::State& state) {
  convert(state, bm::screen::bgrx_to_rgba_scalar);
}
void BM_ConvertSsse3(benchmark::State& state) {
  // Must come before the call, since a processor without SSSE3 would fault on its instructions.
  if (!bm::screen::cpu_has_ssse3()) return state.SkipWithError("no SSSE3");
  convert(state, bm::screen::bgrx_to_rgba_ssse3);
}
BENCHMARK(BM_ConvertScalar)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertSsse3)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

// Asked once per recorded frame.
void BM_DisplayBoundsAndCursor(benchmark::State& state) {
  Screen* screen = server().shm.get();
  if (!screen) return state.SkipWithError("no screen");
  auto displays = screen->displays();
  if (!displays || displays->empty()) return state.SkipWithError("no displays");
  // The id is looked up once, outside the loop, so listing the displays is not part of the
  // measured time.
  uint32_t id = displays->front().id;
  for (auto _ : state) {
    benchmark::DoNotOptimize(screen->display_bounds(id));
    benchmark::DoNotOptimize(screen->cursor_image());
  }
}
BENCHMARK(BM_DisplayBoundsAndCursor)->Unit(benchmark::kMicrosecond);

}  // namespace
