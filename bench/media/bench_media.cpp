// PNG encoder choices on screen-like content: time and size for several zlib
// levels, filters and thread counts, against libspng at zlib level 6 with its
// own adaptive filtering. Also the area resize used for the preview.
#include <spng.h>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "bench/media/screen_content.hpp"
#include "media/png.hpp"
#include "media/resize.hpp"

namespace {

const bm::RgbaBitmap& content(uint32_t width) {
  static std::map<uint32_t, bm::RgbaBitmap> cache;
  auto it = cache.find(width);
  if (it == cache.end())
    it = cache.emplace(width, bm::bench::screen_content(width, width * 9 / 16)).first;
  return it->second;
}

void BM_spng_level6(benchmark::State& state) {
  const auto& image = content(static_cast<uint32_t>(state.range(0)));
  size_t size = 0;
  for (auto _ : state) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 6);
    spng_ihdr ihdr{image.width, image.height, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 0, 0, 0};
    spng_set_ihdr(ctx, &ihdr);
    spng_encode_image(ctx, image.pixels.data(), image.pixels.size(), SPNG_FMT_PNG,
                      SPNG_ENCODE_FINALIZE);
    int error = 0;
    void* png = spng_get_png_buffer(ctx, &size, &error);
    benchmark::DoNotOptimize(png);
    free(png);
    spng_ctx_free(ctx);
  }
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_spng_level6)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond)->UseRealTime();

// Args: width, level, filter, threads.
void BM_encode_png(benchmark::State& state) {
  const auto& image = content(static_cast<uint32_t>(state.range(0)));
  bm::media::PngEncodeOptions options;
  options.level = static_cast<int>(state.range(1));
  options.filter = static_cast<bm::media::PngFilter>(state.range(2));
  options.threads = static_cast<unsigned>(state.range(3));
  size_t size = 0;
  for (auto _ : state) {
    auto png = bm::media::encode_png(image, options);
    if (!png)
      state.SkipWithError(png.error().c_str());
    else
      size = png->size();
    benchmark::DoNotOptimize(png);
  }
  state.counters["bytes"] = static_cast<double>(size);
}
void encode_args(benchmark::internal::Benchmark* b) {
  using F = bm::media::PngFilter;
  for (int width : {1920, 3840}) {
    for (int level : {1, 2, 3, 4, 6})
      for (F filter : {F::Sub, F::Up, F::Paeth, F::Adaptive})
        b->Args({width, level, static_cast<int>(filter), 8});
    b->Args({width, 6, static_cast<int>(F::Adaptive), 1});
    b->Args({width, 4, static_cast<int>(F::Sub), 1});
  }
}
BENCHMARK(BM_encode_png)
    ->Apply(encode_args)
    ->ArgNames({"w", "level", "filter", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_resize_preview(benchmark::State& state) {
  const auto& image = content(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(bm::media::resize_area(image, 560, 320));
}
BENCHMARK(BM_resize_preview)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
