#include "recording/frame_loop.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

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

// Frames handed from the grabbing thread to an encoding thread, in order. The
// encoder's cost varies (a changed scene costs a few intervals), and the grab
// keeps its deadlines meanwhile. When the encoder is behind by every slot the
// hand-over waits for one, so no frame is dropped: a sustained overload
// shows as late passes, as it does with everything on one thread.
class EncodeQueue {
 public:
  static constexpr size_t kSlots = 3;

  explicit EncodeQueue(FrameOutput& output) : output_(output), slots_(kSlots) {
    for (size_t i = 0; i < kSlots; ++i) free_.push_back(i);
    thread_ = std::thread([this] { run(); });
  }
  ~EncodeQueue() { (void)drain(); }
  EncodeQueue(const EncodeQueue&) = delete;
  EncodeQueue& operator=(const EncodeQueue&) = delete;

  // Hands `frame` over; false (the frame discarded) once an earlier add has
  // failed, whose message failure() then holds.
  bool push(const PixelView& frame, uint64_t timestamp_ms) {
    size_t slot;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !free_.empty() || error_; });
      if (error_) return false;
      slot = free_.front();
      free_.pop_front();
    }
    // The slot is this thread's alone until it is queued.
    output_.stage(frame, slots_[slot].frame);
    slots_[slot].timestamp_ms = timestamp_ms;
    {
      std::lock_guard lock(mutex_);
      ready_.push_back(slot);
    }
    changed_.notify_all();
    return true;
  }

  // The first failed add, if any yet.
  std::optional<std::string> failure() {
    std::lock_guard lock(mutex_);
    return error_;
  }

  // Returns when every frame handed over has been added, or the first add
  // that failed has; its message then. The output is this thread's again.
  Status drain() {
    if (thread_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        closing_ = true;
      }
      changed_.notify_all();
      thread_.join();
    }
    if (error_) return fail(*error_);
    return {};
  }

 private:
  struct Slot {
    StagedFrame frame;
    uint64_t timestamp_ms = 0;
  };

  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [this] { return !ready_.empty() || closing_; });
      if (ready_.empty()) return;
      const size_t slot = ready_.front();
      ready_.pop_front();
      if (!error_) {
        lock.unlock();
        std::optional<std::string> failed;
        try {
          if (auto ok = output_.add_staged(slots_[slot].frame, slots_[slot].timestamp_ms); !ok)
            failed = std::move(ok.error());
        } catch (const std::exception& e) {
          failed = e.what();  // this thread may not end the program (std::bad_alloc at 4K)
        }
        lock.lock();
        if (failed) error_ = std::move(failed);
      }
      free_.push_back(slot);  // after a failure the rest are discarded
      changed_.notify_all();
    }
  }

  FrameOutput& output_;
  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<size_t> free_, ready_;
  std::optional<std::string> error_;
  bool closing_ = false;
  std::thread thread_;
};

// The queue for the frames after the first, or none when no thread can be
// started: those frames are then added on the grabbing thread.
std::unique_ptr<EncodeQueue> start_encode_queue(FrameOutput& output) {
  try {
    return std::make_unique<EncodeQueue>(output);
  } catch (const std::system_error&) {
    return nullptr;
  }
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
  std::unique_ptr<EncodeQueue> queue;  // declared after the output: stopped before it goes
  std::optional<std::string> warning;
  const std::string encoding_error = "Recording stopped after an encoding error: ";
  // The grab, the resized frame and the last resized frame added (kept for
  // the thumbnail), reused for the whole recording. An unresized frame stays
  // in `frame`: a failed grab leaves it readable.
  RecordingFrame frame;
  RgbaBitmap resized, last_resized;
  enum class Last { None, Frame, Resized } last = Last::None;

  while (true) {
    if (stop.load() != uint8_t(RecordingStopState::Running)) break;
    if (queue) {
      // An earlier frame's add failed: it ends the loop as it would have there.
      if (auto failed = queue->failure()) {
        warning = encoding_error + *failed;
        break;
      }
    }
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
      // A frame still queued may have failed first, and ended the loop then.
      if (queue) {
        if (auto drained = queue->drain(); !drained) {
          warning = encoding_error + drained.error();
          break;
        }
      }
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

    if (queue) {
      if (!queue->push(view, timestamp)) {
        warning = encoding_error + *queue->failure();
        break;
      }
    } else if (auto ok = output->add_frame(view, timestamp); !ok) {
      if (frames_added == 0) return fail(ok.error());
      warning = encoding_error + ok.error();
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
      // The first frame, which sets the encoder up, was added here; the rest
      // are encoded beside the grabs.
      queue = start_encode_queue(*output);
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
  if (queue) {
    // The frames handed over are added before the output finishes; a failed
    // one came before anything that ended the loop since.
    if (auto drained = queue->drain(); !drained) warning = encoding_error + drained.error();
    queue.reset();
  }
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
