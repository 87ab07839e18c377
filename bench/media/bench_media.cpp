// PNG encoder choices on screen-like content: time and size for several zlib
// levels, filters and thread counts, against libspng at zlib level 6 with its
// own adaptive filtering. Also the area resize used for the preview.
#include <spng.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>

#include "bench/media/busy_content.hpp"
#include "bench/media/screen_content.hpp"
#include "media/flatten.hpp"
#include "media/gif.hpp"
#include "media/h264_encoder.hpp"
#include "media/i420.hpp"
#include "media/jpeg.hpp"
#include "media/mp4_writer.hpp"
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

// Encodes in the benchmark's loop and reports the file size.
void encode_loop(benchmark::State& state, const bm::RgbaBitmap& image,
                 const bm::media::PngEncodeOptions& options) {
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

// Args: width, level, filter, threads.
void BM_encode_png(benchmark::State& state) {
  const auto& image = content(static_cast<uint32_t>(state.range(0)));
  bm::media::PngEncodeOptions options;
  options.level = static_cast<int>(state.range(1));
  options.filter = static_cast<bm::media::PngFilter>(state.range(2));
  options.threads = static_cast<unsigned>(state.range(3));
  encode_loop(state, image, options);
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

// The capture default on three kinds of screen. Args: width, content (0 busy:
// noise and a terminal, 1 screen-like, 2 one colour); threads: one, so the
// time is the CPU a capture spends.
const bm::RgbaBitmap& kind_content(uint32_t width, int kind) {
  static std::map<std::pair<uint32_t, int>, bm::RgbaBitmap> cache;
  auto key = std::pair{width, kind};
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  const uint32_t height = width * 9 / 16;
  bm::RgbaBitmap image =
      kind == 0 ? bm::bench::busy_content(width, height)
      : kind == 1
          ? bm::bench::screen_content(width, height)
          : bm::RgbaBitmap{width, height, std::vector<uint8_t>(size_t{width} * height * 4, 0x40)};
  return cache.emplace(key, std::move(image)).first->second;
}

void BM_capture_png(benchmark::State& state) {
  const auto& image = kind_content(static_cast<uint32_t>(state.range(0)), int(state.range(1)));
  bm::media::PngEncodeOptions options;
  options.threads = 1;
  encode_loop(state, image, options);
}
BENCHMARK(BM_capture_png)
    ->ArgsProduct({{1920, 3840}, {0, 1, 2}})
    ->ArgNames({"w", "content"})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

// The capture encoder's level and filter on the same three kinds of screen,
// one thread: the CPU and the file size each choice costs. Args: width,
// content (as above), level, filter.
void BM_capture_png_level(benchmark::State& state) {
  const auto& image = kind_content(static_cast<uint32_t>(state.range(0)), int(state.range(1)));
  bm::media::PngEncodeOptions options;
  options.level = static_cast<int>(state.range(2));
  options.filter = static_cast<bm::media::PngFilter>(state.range(3));
  options.threads = 1;
  encode_loop(state, image, options);
}
void capture_level_args(benchmark::internal::Benchmark* b) {
  using F = bm::media::PngFilter;
  for (int width : {1920, 3840})
    for (int kind : {0, 1, 2})
      for (int level : {1, 2, 3, 4})
        for (F filter : {F::Sub, F::Up, F::Paeth})
          b->Args({width, kind, level, static_cast<int>(filter)});
}
BENCHMARK(BM_capture_png_level)
    ->Apply(capture_level_args)
    ->ArgNames({"w", "content", "level", "filter"})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

void BM_resize_preview(benchmark::State& state) {
  const auto& image = content(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(bm::media::resize_area(image, 560, 320));
}
BENCHMARK(BM_resize_preview)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond)->UseRealTime();

// Recording: conversion, resize, encode, mux and GIF frames. The same bytes
// read as RGBA or as a grab's BGRX cost the same; both are measured.
void BM_to_i420(benchmark::State& state) {
  const auto& image = content(static_cast<uint32_t>(state.range(0)));
  bm::media::I420Frame out;
  const bool simd = state.range(1) != 0;
  bm::PixelView view = bm::view_of(image);
  if (state.range(2) != 0) view.order = bm::PixelOrder::Bgrx;
  if (simd && !bm::media::cpu_has_avx2()) state.SkipWithError("no AVX2");
  for (auto _ : state) {
    if (simd)
      bm::media::to_i420_avx2(view, out);
    else
      bm::media::to_i420_scalar(view, out);
    benchmark::DoNotOptimize(out.data.data());
  }
}
BENCHMARK(BM_to_i420)
    ->ArgsProduct({{1920, 3840}, {0, 1}, {0, 1}})
    ->ArgNames({"w", "avx2", "bgrx"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Args: source width, AVX2 (1) or the plain loops (0), threads (0: one per core).
void BM_resize_triangle(benchmark::State& state) {
  const auto& image = content(static_cast<uint32_t>(state.range(0)));
  const bool simd = state.range(1) != 0;
  const auto threads = static_cast<unsigned>(state.range(2));
  bm::RgbaBitmap out;
  for (auto _ : state) {
    if (simd)
      bm::media::resize_triangle_into(image, 1920, 1080, out, threads);
    else
      bm::media::resize_triangle_scalar_into(image, 1920, 1080, out, threads);
    benchmark::DoNotOptimize(out.pixels.data());
  }
}
BENCHMARK(BM_resize_triangle)
    ->ArgsProduct({{3840, 2560}, {0, 1}, {1, 4, 0}})
    ->ArgNames({"w", "avx2", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// Scrolling content: each frame the picture moves up by 6 rows.
bm::RgbaBitmap scrolled(const bm::RgbaBitmap& image, uint32_t by) {
  bm::RgbaBitmap out = image;
  const size_t row = size_t{image.width} * 4;
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint32_t from = (y + by) % image.height;
    std::copy_n(image.pixels.data() + from * row, row, out.pixels.data() + y * row);
  }
  return out;
}

void BM_encode_rgba_frame(benchmark::State& state) {
  const auto w = static_cast<uint32_t>(state.range(0));
  const auto& image = content(w);
  const bool moving = state.range(1) != 0;
  std::vector<bm::RgbaBitmap> frames;
  for (uint32_t i = 0; i < (moving ? 30u : 1u); ++i) frames.push_back(scrolled(image, i * 6));
  auto encoder = bm::media::H264Encoder::create(image.width, image.height, 30);
  size_t i = 0, bytes = 0;
  for (auto _ : state) {
    const auto& f = frames[i++ % frames.size()];
    auto e = encoder->encode_rgba_frame(f.pixels.data(), f.width, f.height);
    for (auto nal : e->nals) bytes += nal.size();
  }
  state.counters["bytes_per_frame"] = double(bytes) / double(state.iterations());
}
BENCHMARK(BM_encode_rgba_frame)
    ->ArgsProduct({{1920, 3840}, {0, 1}})
    ->ArgNames({"w", "scrolling"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_mp4_sample(benchmark::State& state) {
  auto sink = std::make_unique<bm::media::MemorySink>();
  auto* mem = sink.get();
  auto writer =
      bm::media::Mp4Writer::start(std::move(sink), {1920, 1080, {0x67, 0x64, 0, 0x28}, {0x68}});
  bm::media::Mp4Sample s{std::vector<uint8_t>(60'000, 7), 0, 33, false};
  for (auto _ : state) {
    if (!writer->write_sample(s)) state.SkipWithError("write");
    if (mem->data.size() > (256u << 20)) mem->data.resize(48);  // keep memory bounded
  }
}
BENCHMARK(BM_mp4_sample)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_gif_frame(benchmark::State& state) {
  // 960 x 540: the screen's own colours (> 256) or a posterised copy (<= 256).
  bm::RgbaBitmap image = bm::media::resize_triangle(content(1920), 960, 540);
  if (state.range(0) == 0)
    for (size_t i = 0; i < image.pixels.size(); ++i)
      if (i % 4 != 3) image.pixels[i] = uint8_t(image.pixels[i] & 0xC0);
  bm::media::GifImage gif;
  std::vector<uint8_t> bytes;
  for (auto _ : state) {
    bm::media::gif_convert_frame(image, gif);
    bm::media::gif_encode_image(gif, 3, bytes);
  }
  state.counters["bytes_per_frame"] = double(bytes.size());
}
BENCHMARK(BM_gif_frame)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("neuquant")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("p95", [](const std::vector<double>& v) {
      std::vector<double> s = v;
      std::sort(s.begin(), s.end());
      return s[size_t(0.95 * double(s.size() - 1))];
    });

void BM_recording_thumbnail(benchmark::State& state) {
  const auto& image = content(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(bm::media::resize_thumbnail(image, 640, 360));
}
BENCHMARK(BM_recording_thumbnail)
    ->Arg(1920)
    ->Arg(3840)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A JPEG export at 4K from the stored PNG. Arg: 0 decode, 1 flatten onto
// white, 2 encode (quality 90, 4:4:4), 3 the three on whole images, 4 the
// three row by row, 5 the encode of the flattened image's restart intervals
// on up to four threads at once.
void BM_jpeg_export(benchmark::State& state) {
  const auto& image = content(3840);
  static const auto png = *bm::media::encode_png(image);
  static const auto flat = bm::media::flatten_onto_white(image);
  const bm::media::DecodeLimits limits{16384, 16384, uint64_t{1} << 31};
  auto whole = [&] {
    return bm::media::encode_jpeg(
        bm::media::flatten_onto_white(*bm::media::decode_png(png, limits)), 90);
  };
  auto rows = [&] {
    auto reader = *bm::media::PngRowReader::open(png, limits);
    std::vector<uint8_t> rgba(size_t{image.width} * 4), rgb(size_t{image.width} * 3);
    return bm::media::encode_jpeg_rows(
        image.width, image.height, 90, [&](uint32_t) -> bm::Result<const uint8_t*> {
          if (auto read = reader.next(rgba); !read) return bm::fail(read.error());
          bm::media::flatten_pixels_onto_white(rgba.data(), rgb.data(), image.width);
          return rgb.data();
        });
  };
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0:
        benchmark::DoNotOptimize(bm::media::decode_png(png, limits));
        break;
      case 1:
        benchmark::DoNotOptimize(bm::media::flatten_onto_white(image));
        break;
      case 2:
        benchmark::DoNotOptimize(bm::media::encode_jpeg(flat, 90));
        break;
      case 3:
        benchmark::DoNotOptimize(whole());
        break;
      case 5:
        benchmark::DoNotOptimize(bm::media::encode_jpeg_parallel(
            flat.width, flat.height, 90, 4, [&](uint32_t y, uint8_t* out) {
              std::copy_n(flat.pixels.data() + size_t{y} * flat.width * 3, size_t{flat.width} * 3,
                          out);
            }));
        break;
      default:
        benchmark::DoNotOptimize(rows());
    }
  }
}
BENCHMARK(BM_jpeg_export)
    ->DenseRange(0, 5)
    ->ArgName("stage")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A stored capture's decode (our encoder's defaults). Args: width; into: 0
// a new result each time (decode_png, as imports and data URLs take it), 1 a
// kept buffer of png_decode_bytes (decode_png_into, as a capture's pixels
// for the editor), 2 a kept buffer of just the pixels.
void BM_decode_png(benchmark::State& state) {
  const uint32_t width = static_cast<uint32_t>(state.range(0));
  const auto png = *bm::media::encode_png(content(width));
  const bm::media::DecodeLimits limits{16384, 16384, uint64_t{1} << 31};
  const auto size = *bm::media::read_png_size(png, limits);
  std::vector<uint8_t> kept(state.range(1) == 1 ? bm::media::png_decode_bytes(size)
                                                : size_t{size.width} * size.height * 4);
  for (auto _ : state) {
    if (state.range(1) == 0) {
      auto image = bm::media::decode_png(png, limits);
      if (!image) state.SkipWithError(image.error().c_str());
      benchmark::DoNotOptimize(image);
    } else if (auto ok = bm::media::decode_png_into(png, limits, kept); !ok) {
      state.SkipWithError(ok.error().c_str());
    }
  }
}
BENCHMARK(BM_decode_png)
    ->ArgsProduct({{1920, 3840}, {0, 1, 2}})
    ->ArgNames({"w", "into"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
