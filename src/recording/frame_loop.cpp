#include "recording/frame_loop.hpp"

#include <algorithm>
#include <cmath>

#include "core/files.hpp"
#include "media/png.hpp"
#include "media/resize.hpp"

namespace bm {

namespace {

constexpr int64_t kMaxRecordingSeconds = 120;

std::pair<double, double> caps(RecordingFormat format, uint32_t max_width) {
  if (format == RecordingFormat::Gif)
    return {max_width == 0 ? 960.0 : double(std::min(max_width, 960u)), 1080.0};
  const double w = max_width == 0 ? 3840.0 : double(std::min(max_width, 3840u));
  const double h = (max_width >= 1 && max_width <= 1920) ? 1080.0 : 2160.0;
  return {w, h};
}

uint32_t even_side(double v) {
  const auto n = static_cast<uint32_t>(std::floor(v));
  return n < 3 ? 2 : n & ~1u;
}

// Whole milliseconds since `start`, truncated.
uint64_t elapsed_ms(RecordingClock::TimePoint start, RecordingClock::TimePoint now) {
  const int64_t ns = (now - start).count();
  return ns <= 0 ? 0 : uint64_t(ns / 1'000'000);
}

void write_thumbnail(const RgbaBitmap& last, const std::filesystem::path& media_path) {
  std::filesystem::path path = media_path;
  path.replace_extension("png");
  const RgbaBitmap thumb =
      media::resize_thumbnail(last, kRecordingThumbnailWidth, kRecordingThumbnailHeight);
  auto png = media::encode_png(thumb);
  if (png) (void)write_file_replacing(path, *png);  // a missing thumbnail is no failure
}

}  // namespace

std::pair<uint32_t, uint32_t> recording_output_size(RecordingFormat format, uint32_t max_width,
                                                    uint32_t width, uint32_t height) {
  const auto [cap_w, cap_h] = caps(format, max_width);
  double scale = std::min(cap_w / double(width), cap_h / double(height));
  scale = std::min(scale, 1.0);
  return {even_side(double(width) * scale), even_side(double(height) * scale)};
}

Result<RecordingOutput> record_frames(FrameSource& source, const FrameLoopSettings& settings,
                                      const std::atomic<uint8_t>& stop, RecordingClock& clock,
                                      const OutputFactory& create_output) {
  const RecordingClock::Duration interval(frame_interval_ns(settings.fps));
  const RecordingClock::TimePoint worker_start = clock.now();
  // What the first grab would pay for once (shared memory), paid before the clock starts.
  source.prepare();
  RecordingClock::TimePoint start = clock.now();
  RecordingClock::TimePoint deadline = start;
  std::optional<RecordingClock::TimePoint> setup_began;

  uint32_t frames_added = 0;
  uint64_t first_reading = 0;
  uint32_t out_w = 0, out_h = 0;
  bool size_fixed = false;
  std::unique_ptr<FrameOutput> output;
  std::optional<std::string> warning;
  // The grab, the resized frame and the last resized frame added (kept for
  // the thumbnail), reused for the whole recording. An unresized frame stays
  // in `frame`: a failed grab leaves it readable.
  RecordingFrame frame;
  RgbaBitmap resized, last_resized;
  enum class Last { None, Frame, Resized } last = Last::None;

  while (true) {
    if (stop.load() != uint8_t(RecordingStopState::Running)) break;
    if ((clock.now() - start) / std::chrono::seconds(1) >= kMaxRecordingSeconds) break;

    if (auto ok = source.capture_recording_frame(frame); !ok) {
      if (frames_added == 0) return fail(ok.error());
      warning = "Recording stopped when the source became unavailable: " + ok.error();
      break;
    }
    const uint64_t t = elapsed_ms(start, clock.now());
    if (frames_added == 0 && !output) first_reading = t;
    const uint64_t timestamp = t >= first_reading ? t - first_reading : 0;

    PixelView view = frame.view();
    if (view.width < 2 || view.height < 2 ||
        uint64_t{view.width} * view.height > kMaxRecordingSourcePixels ||
        (!frame.is_bgrx && frame.rgba.pixels.size() != frame.rgba.pixel_count() * 4)) {
      return fail("Recording source has invalid dimensions");
    }
    if (!size_fixed) {
      std::tie(out_w, out_h) =
          recording_output_size(settings.format, settings.max_width, view.width, view.height);
      size_fixed = true;
    }
    const bool resize = view.width != out_w || view.height != out_h;
    if (resize) {
      media::resize_triangle_into(frame.to_rgba(), out_w, out_h, resized);
      view = view_of(resized);
    }
    last = Last::Frame;  // the newest picture, added or not

    if (!output) {
      setup_began = clock.now();
      if (out_w > 65535) return fail("Recording width too large");
      if (out_h > 65535) return fail("Recording height too large");
      auto created = create_output
                         ? create_output(settings.format, settings.media_path, uint16_t(out_w),
                                         uint16_t(out_h), settings.fps)
                         : create_recording_output(settings.format, settings.media_path,
                                                   uint16_t(out_w), uint16_t(out_h), settings.fps);
      if (!created) return fail(created.error());
      output = std::move(*created);
    }

    if (auto ok = output->add_frame(view, timestamp); !ok) {
      if (frames_added == 0) return fail(ok.error());
      warning = "Recording stopped after an encoding error: " + ok.error();
      break;
    }
    if (resize) {
      std::swap(last_resized, resized);  // the old one's storage serves the next resize
      last = Last::Resized;
    }
    if (setup_began) {
      // Making the output and its first frame (which sets the encoder up) is
      // no frame's lateness: the clock moves on by that time.
      const auto setup = clock.now() - *setup_began;
      start += setup;
      deadline += setup;
      setup_began.reset();
    }

    deadline += interval;
    const auto now = clock.now();
    if (deadline > now)
      clock.sleep_until(deadline);
    else
      deadline = now;  // late: no catch-up burst
    ++frames_added;
  }

  if (!output) return fail("Recording ended before the first frame");
  auto finished = output->finish();
  output.reset();
  if (!finished) return fail(finished.error());
  const double duration = std::chrono::duration<double>(clock.now() - worker_start).count();

  if (stop.load() != uint8_t(RecordingStopState::CancelRequested) && last != Last::None)
    write_thumbnail(last == Last::Resized ? last_resized : frame.to_rgba(), settings.media_path);
  if (!size_fixed) return fail("Recording dimensions missing");
  return RecordingOutput{duration, out_w, out_h, std::move(warning)};
}

}  // namespace bm
