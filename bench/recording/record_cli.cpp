// record_frames with the real X11 source, no window and no web view:
//
//   record_cli OUT.mp4|OUT.gif [--seconds S] [--fps N] [--max-width W] [--cursor]
//
// Records the primary display of $DISPLAY (the first one when none is
// primary) until S seconds have passed, then prints one JSON line: frames,
// late passes, the grabbing thread's time per frame (median and p95 of wall
// time in ms, the median of its processor time, the grab's share), the
// encoding thread's time per add outside EncodeFrame, EncodeFrame's median, resident memory at the
// first frame, at the last and its peak in between, and the result. The side-by-side script runs it
// beside ffmpeg.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "media/h264_encoder.hpp"
#include "recording/frame_loop.hpp"
#include "screen/x11/x11_screen.hpp"

namespace {

using Clock = std::chrono::steady_clock;

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[size_t(q * double(v.size() - 1))];
}

// Times each pass from the start of its grab to its hand-over to the
// encoding thread (for the first frame, the end of its add); the encoder's
// own share comes from its call counter on the thread that calls it.
struct Timing {
  Clock::time_point pass_start, grab_end;
  uint64_t encode_before = 0, encode_cpu_before = 0, cpu_start = 0;
  std::vector<double> outside_ms, encode_ms, grab_ms, add_outside_ms, outside_cpu_ms;
  long rss_first = 0, rss_last = 0, rss_peak = 0;  // while frames arrive
};

class TimedSource final : public bm::FrameSource {
 public:
  TimedSource(bm::FrameSource& inner, Timing& t) : inner_(inner), t_(t) {}
  bm::Status capture_recording_frame(bm::RecordingFrame& frame) override {
    t_.pass_start = Clock::now();
    t_.encode_before = bm::media::encode_call_stats().nanoseconds;
    t_.encode_cpu_before = bm::media::encode_call_stats().cpu_nanoseconds;
    t_.cpu_start = bm::media::thread_cpu_ns();
    auto ok = inner_.capture_recording_frame(frame);
    t_.grab_end = Clock::now();
    return ok;
  }
  void prepare() override { inner_.prepare(); }

 private:
  bm::FrameSource& inner_;
  Timing& t_;
};

class TimedOutput final : public bm::FrameOutput {
 public:
  TimedOutput(std::unique_ptr<bm::FrameOutput> inner, Timing& t)
      : inner_(std::move(inner)), t_(t) {}
  // The first frame, added on the grabbing thread.
  bm::Status add_frame(const bm::PixelView& frame, uint64_t ts) override {
    const auto add_start = Clock::now();
    auto ok = inner_->add_frame(frame, ts);
    const auto add_end = Clock::now();
    const double encode =
        double(bm::media::encode_call_stats().nanoseconds - t_.encode_before) / 1e6;
    const uint64_t encode_cpu =
        bm::media::encode_call_stats().cpu_nanoseconds - t_.encode_cpu_before;
    pass_done(add_end, encode, encode_cpu);
    t_.encode_ms.push_back(encode);
    t_.add_outside_ms.push_back(ms(add_end - add_start) - encode);
    return ok;
  }
  // The rest: staged on the grabbing thread, which ends its pass there...
  void stage(const bm::PixelView& frame, bm::StagedFrame& into) const override {
    inner_->stage(frame, into);
    pass_done(Clock::now(), 0, 0);
  }
  // ...and added on the encoding thread.
  bm::Status add_staged(const bm::StagedFrame& frame, uint64_t ts) override {
    const auto& stats = bm::media::encode_call_stats();  // this thread's
    const uint64_t before = stats.nanoseconds;
    const auto add_start = Clock::now();
    auto ok = inner_->add_staged(frame, ts);
    const double encode = double(stats.nanoseconds - before) / 1e6;
    t_.encode_ms.push_back(encode);
    t_.add_outside_ms.push_back(ms(Clock::now() - add_start) - encode);
    return ok;
  }
  bm::Status finish() override { return inner_->finish(); }

 private:
  // The grabbing thread's share of one pass, from its grab to its hand-over.
  void pass_done(Clock::time_point end, double encode_ms, uint64_t encode_cpu) const {
    t_.outside_ms.push_back(ms(end - t_.pass_start) - encode_ms);
    t_.grab_ms.push_back(ms(t_.grab_end - t_.pass_start));
    t_.outside_cpu_ms.push_back(double(bm::media::thread_cpu_ns() - t_.cpu_start - encode_cpu) /
                                1e6);
    // Resident memory after the first frame and then every second, outside
    // the timed part of the pass.
    if (t_.outside_ms.size() % 30 == 1) {
      t_.rss_last = rss_kib();
      if (t_.rss_first == 0) t_.rss_first = t_.rss_last;
      t_.rss_peak = std::max(t_.rss_peak, t_.rss_last);
    }
  }

  std::unique_ptr<bm::FrameOutput> inner_;
  Timing& t_;
};

// Counts the passes that found their deadline already gone.
class CountingClock final : public bm::RecordingClock {
 public:
  TimePoint now() override { return bm::system_recording_clock().now(); }
  void sleep_until(TimePoint deadline) override {
    ++sleeps;
    bm::system_recording_clock().sleep_until(deadline);
  }
  uint64_t sleeps = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(
        stderr,
        "usage: record_cli OUT.mp4|OUT.gif [--seconds S] [--fps N] [--max-width W] [--cursor]\n");
    return 2;
  }
  bm::FrameLoopSettings settings;
  settings.media_path = argv[1];
  settings.format = settings.media_path.extension() == ".gif" ? bm::RecordingFormat::Gif
                                                              : bm::RecordingFormat::Mp4;
  double seconds = 10;
  bool cursor = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() { return i + 1 < argc ? std::string(argv[++i]) : std::string("0"); };
    if (a == "--seconds")
      seconds = std::stod(next());
    else if (a == "--fps")
      settings.fps = uint32_t(std::stoul(next()));
    else if (a == "--max-width")
      settings.max_width = uint32_t(std::stoul(next()));
    else if (a == "--cursor")
      cursor = true;
  }
  auto screen = bm::screen::open_x11_screen();
  if (!screen) {
    std::fprintf(stderr, "%s\n", screen.error().c_str());
    return 1;
  }
  auto displays = (*screen)->displays();
  if (!displays || displays->empty()) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  uint32_t id = displays->front().id;
  for (const auto& d : *displays)
    if (d.primary) id = d.id;
  bm::ScreenFrameSource x11_source(**screen, {bm::RecordingSourceKind::Display, id, {}, cursor});
  Timing timing;
  TimedSource source(x11_source, timing);
  CountingClock clock;
  std::atomic<uint8_t> stop{0};
  std::jthread stopper([&](std::stop_token token) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (!token.stop_requested() && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = uint8_t(bm::RecordingStopState::StopRequested);
  });
  const bm::OutputFactory factory =
      [&](bm::RecordingFormat f, const std::filesystem::path& p, uint16_t w, uint16_t h,
          uint32_t fps) -> bm::Result<std::unique_ptr<bm::FrameOutput>> {
    auto out = bm::create_recording_output(f, p, w, h, fps);
    if (!out) return bm::fail(out.error());
    return std::unique_ptr<bm::FrameOutput>(std::make_unique<TimedOutput>(std::move(*out), timing));
  };
  const auto stop_seen = Clock::now();
  auto result = bm::record_frames(source, settings, stop, clock, factory);
  (void)stop_seen;
  const size_t frames = timing.outside_ms.size();
  std::printf(
      "{\"ok\":%s,\"error\":\"%s\",\"frames\":%zu,\"late\":%llu,\"outside_p50_ms\":%.3f,"
      "\"outside_p95_ms\":%.3f,\"outside_cpu_p50_ms\":%.3f,\"grab_p50_ms\":%.3f,\"add_outside_p50_"
      "ms\":%.3f,"
      "\"encode_p50_ms\":%.3f,\"rss_first_kib\":%ld,\"rss_last_kib\":%ld,"
      "\"rss_peak_kib\":%ld,"
      "\"width\":%u,\"height\":%u,\"duration\":%.3f,\"warning\":\"%s\"}\n",
      result ? "true" : "false", result ? "" : result.error().c_str(), frames,
      (unsigned long long)(frames > clock.sleeps ? frames - clock.sleeps : 0),
      quantile(timing.outside_ms, 0.5), quantile(timing.outside_ms, 0.95),
      quantile(timing.outside_cpu_ms, 0.5), quantile(timing.grab_ms, 0.5),
      quantile(timing.add_outside_ms, 0.5), quantile(timing.encode_ms, 0.5), timing.rss_first,
      timing.rss_last, timing.rss_peak, result ? result->width : 0, result ? result->height : 0,
      result ? result->duration_seconds : 0.0,
      result && result->warning ? result->warning->c_str() : "");
  return result ? 0 : 1;
}
