// The frame loop over a scripted source and the fast clock: pacing, limits,
// sizes, failures; its MP4 and GIF files read back by ffprobe, ffmpeg and a
// box walker.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "core/file.hpp"
#include "core/files.hpp"
#include "main/temp_home.hpp"
#include "media/h264_encoder.hpp"
#include "media/mp4_writer.hpp"
#include "media/png.hpp"
#include "recording/frame_loop.hpp"
#include "recording/media_oracle.hpp"

namespace bm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Frame i of a test pattern: a few flat colours and a moving block.
RgbaBitmap pattern(uint32_t w, uint32_t h, uint32_t i) {
  RgbaBitmap b{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &b.pixels[(size_t{y} * w + x) * 4];
      const bool block = x / 16 == i % (w / 16) && y < 16;
      p[0] = block ? 250 : uint8_t((x / 32) * 40);
      p[1] = block ? 250 : uint8_t((y / 32) * 60);
      p[2] = block ? 20 : 120;
      p[3] = 255;
    }
  return b;
}

// Frames from a function; each grab costs `grab_cost` on the fake clock.
class ScriptedSource final : public FrameSource {
 public:
  ScriptedSource(FakeRecordingClock& clock, std::function<Result<RgbaBitmap>(uint32_t)> next,
                 RecordingClock::Duration grab_cost = 1ms)
      : clock_(clock), next_(std::move(next)), cost_(grab_cost) {}
  Status capture_recording_frame(RecordingFrame& frame) override {
    clock_.advance(cost_);
    auto f = next_(calls_++);
    if (!f) return fail(f.error());
    frame.rgba = std::move(*f);
    return {};
  }
  void prepare() override {
    EXPECT_EQ(calls_, 0u);  // before the first grab
    clock_.advance(prepare_cost);
    ++prepared;
  }
  uint32_t calls() const { return calls_; }
  std::function<void(uint32_t)> on_call;
  RecordingClock::Duration prepare_cost{0};
  uint32_t prepared = 0;

 private:
  FakeRecordingClock& clock_;
  std::function<Result<RgbaBitmap>(uint32_t)> next_;
  RecordingClock::Duration cost_;
  uint32_t calls_ = 0;
};

struct FrameLoop : ::testing::Test {
  testing::TempDir dir{"rec"};
  FakeRecordingClock clock;
  std::atomic<uint8_t> stop{0};
  FrameLoopSettings settings(RecordingFormat f, uint32_t fps, uint32_t max_width = 0) {
    return {f, fps, max_width, dir / (f == RecordingFormat::Mp4 ? "r.mp4" : "r.gif")};
  }
  // Stops after `frames` grabs.
  std::function<Result<RgbaBitmap>(uint32_t)> frames(uint32_t count, uint32_t w = 64,
                                                     uint32_t h = 48) {
    return [=, this](uint32_t i) -> Result<RgbaBitmap> {
      if (i + 1 >= count) stop = uint8_t(RecordingStopState::StopRequested);
      return pattern(w, h, i);
    };
  }
};

TEST(RecordingOutputSize, TheWorkedTable) {
  using F = RecordingFormat;
  struct Case {
    F format;
    uint32_t max_width, w, h, ow, oh;
  };
  const Case cases[] = {
      {F::Mp4, 0, 2560, 1440, 2560, 1440},
      {F::Mp4, 0, 5120, 2880, 3840, 2160},
      {F::Mp4, 0, 7680, 4320, 3840, 2160},
      {F::Mp4, 0, 801, 601, 800, 600},
      {F::Mp4, 0, 3, 3, 2, 2},
      {F::Mp4, 0, 2, 2, 2, 2},
      {F::Mp4, 0, 1000, 5000, 432, 2160},
      {F::Mp4, 1280, 1920, 1080, 1280, 720},
      {F::Mp4, 1280, 1366, 768, 1280, 718},
      {F::Mp4, 1280, 2880, 1800, 1280, 800},
      {F::Mp4, 1920, 2560, 1600, 1728, 1080},
      {F::Mp4, 1920, 3440, 1440, 1920, 802},
      {F::Gif, 0, 1920, 1080, 960, 540},
      {F::Gif, 3840, 1920, 1080, 960, 540},
      {F::Gif, 0, 1280, 1024, 960, 768},
      {F::Gif, 0, 1000, 5000, 216, 1080},
      {F::Gif, 0, 1074, 600, 958, 536},
      {F::Mp4, 1920, 2148, 1200, 1918, 1072},
      {F::Mp4, 1280, 2139, 1200, 1278, 718},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(recording_output_size(c.format, c.max_width, c.w, c.h), std::pair(c.ow, c.oh))
        << c.w << "x" << c.h << " max " << c.max_width;
  }
  EXPECT_EQ(frame_interval_ns(10), 100'000'000);
  EXPECT_EQ(frame_interval_ns(15), 66'666'666);
  EXPECT_EQ(frame_interval_ns(30), 33'333'333);
  EXPECT_EQ(frame_interval_ns(60), 16'666'666);
}

TEST_F(FrameLoop, StopBeforeTheFirstFrameMakesNoFile) {
  stop = uint8_t(RecordingStopState::StopRequested);
  ScriptedSource src(clock, frames(5));
  auto r = record_frames(src, settings(RecordingFormat::Mp4, 30), stop, clock);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Recording ended before the first frame");
  EXPECT_EQ(src.calls(), 0u);
  EXPECT_FALSE(fs::exists(dir / "r.mp4"));
}

TEST_F(FrameLoop, EndsItselfAfterTwoMinutes) {
  ScriptedSource src(clock, [](uint32_t i) -> Result<RgbaBitmap> { return pattern(32, 32, i); });
  auto r = record_frames(src, settings(RecordingFormat::Gif, 10), stop, clock);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->warning);
  EXPECT_EQ(src.calls(), 1200u);  // 0.0 s ... 119.9 s; 120.0 s ends the loop
  EXPECT_GE(r->duration_seconds, 120.0);
  EXPECT_LT(r->duration_seconds, 120.2);
}

TEST_F(FrameLoop, LateFramesRestartTheScheduleWithoutBursts) {
  // Grabs of 50 ms at 30 fps: every pass is late, so no pass sleeps and the
  // timestamps follow the grabs.
  ScriptedSource src(clock, frames(4, 32, 32), 50ms);
  auto r = record_frames(src, settings(RecordingFormat::Mp4, 30), stop, clock);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(clock.sleeps(), 0u);
  const auto packets = testing::ffprobe_sections(dir / "r.mp4", "packets");
  ASSERT_EQ(packets.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(packets[i].at("pts"), std::to_string(50 * i));
}

TEST_F(FrameLoop, SourceFailuresBeforeAndAfterTheFirstFrame) {
  {
    ScriptedSource src(clock, [](uint32_t) -> Result<RgbaBitmap> { return fail("BadWindow"); });
    auto r = record_frames(src, settings(RecordingFormat::Gif, 15), stop, clock);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "BadWindow");
  }
  ScriptedSource src(clock, [](uint32_t i) -> Result<RgbaBitmap> {
    if (i == 3) return fail("Window capture failed: The window is not on screen");
    return pattern(32, 32, i);
  });
  auto r = record_frames(src, settings(RecordingFormat::Gif, 15), stop, clock);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->warning,
            "Recording stopped when the source became unavailable: Window capture "
            "failed: The window is not on screen");
  EXPECT_EQ(testing::ffprobe_sections(dir / "r.gif", "frames").size(), 3u);
  EXPECT_TRUE(fs::exists(dir / "r.png"));
}

TEST_F(FrameLoop, InvalidFrameSizesFailTheWholeRecording) {
  for (auto [w, h] : {std::pair{1u, 1u}, {1u, 40u}, {40u, 1u}, {10000u, 8001u}}) {
    ScriptedSource src(clock, [w, h](uint32_t i) -> Result<RgbaBitmap> {
      if (i < 2) return pattern(32, 32, i);
      // Pixels only for the small ones: the count alone must refuse the big one.
      const size_t n = uint64_t{w} * h > 1000 ? 0 : size_t{w} * h * 4;
      return RgbaBitmap{w, h, std::vector<uint8_t>(n)};
    });
    stop = 0;
    auto r = record_frames(src, settings(RecordingFormat::Gif, 30), stop, clock);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Recording source has invalid dimensions");
  }
}

// An output that fails its n-th add (counting from 0) or its finish.
// What it was handed outlives it (the loop drops its output at the end).
struct Handed {
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
  std::vector<uint64_t> timestamps;
};
class ScriptedOutput final : public FrameOutput {
 public:
  // With `clock`, the first add takes `first_add_cost` (an encoder set up at
  // its first frame).
  ScriptedOutput(Handed& handed, int fail_add, bool fail_finish,
                 FakeRecordingClock* clock = nullptr, RecordingClock::Duration first_add_cost = {})
      : handed_(handed),
        fail_add_(fail_add),
        fail_finish_(fail_finish),
        clock_(clock),
        first_add_cost_(first_add_cost) {}
  Status add_frame(const PixelView& frame, uint64_t ts) override {
    if (clock_ && handed_.timestamps.empty()) clock_->advance(first_add_cost_);
    handed_.sizes.emplace_back(frame.width, frame.height);
    handed_.timestamps.push_back(ts);
    if (int(handed_.timestamps.size()) - 1 == fail_add_) return fail("disk full");
    return {};
  }
  Status finish() override { return fail_finish_ ? fail("close failed") : Status{}; }

 private:
  Handed& handed_;
  int fail_add_;
  bool fail_finish_;
  FakeRecordingClock* clock_;
  RecordingClock::Duration first_add_cost_;
};

TEST_F(FrameLoop, SetUpBeforeTheFirstDeadlineMakesNoPassLate) {
  // The source prepares for 80 ms and the output's first frame takes 300 ms
  // (what grab and encoder cost once on a real screen); neither makes a pass
  // late nor shows in the timestamps, and the duration still counts them.
  Handed handed;
  OutputFactory factory = [&](RecordingFormat, const fs::path&, uint16_t, uint16_t,
                              uint32_t) -> Result<std::unique_ptr<FrameOutput>> {
    return std::unique_ptr<FrameOutput>(
        std::make_unique<ScriptedOutput>(handed, -1, false, &clock, 300ms));
  };
  ScriptedSource src(clock, frames(5));
  src.prepare_cost = 80ms;
  auto r = record_frames(src, settings(RecordingFormat::Mp4, 30), stop, clock, factory);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(src.prepared, 1u);
  EXPECT_EQ(clock.sleeps(), 5u);  // every pass found its deadline ahead
  EXPECT_EQ(handed.timestamps, (std::vector<uint64_t>{0, 33, 66, 99, 133}));  // as without set-up
  EXPECT_GE(r->duration_seconds, 0.38 + 4 * 0.033);
}

// An output whose adds after the first wait on the test, as a slow encoder
// would: `ready(i)` says when frame i may be added. The wait is bounded so a
// loop that grabbed and added on one thread would fail here, not hang. What
// it was handed outlives it, as Handed does.
struct Waited {
  std::mutex mutex;
  std::vector<uint64_t> timestamps;
  std::atomic<bool> timed_out{false};
  std::atomic<uint32_t> added_by_the_grab{0};
  size_t added() {
    std::lock_guard lock(mutex);
    return timestamps.size();
  }
};
class WaitingOutput final : public FrameOutput {
 public:
  WaitingOutput(Waited& waited, std::function<bool(size_t)> ready)
      : waited_(waited), ready_(std::move(ready)) {}
  Status add_frame(const PixelView&, uint64_t ts) override {
    ++waited_.added_by_the_grab;  // the first frame only
    return record(ts);
  }
  Status add_staged(const StagedFrame& f, uint64_t ts) override {
    const size_t i = waited_.added();
    const auto until = std::chrono::steady_clock::now() + 20s;
    bool ready = ready_(i);
    for (; !ready && std::chrono::steady_clock::now() < until; ready = ready_(i))
      std::this_thread::sleep_for(1ms);
    if (!ready) waited_.timed_out = true;
    EXPECT_EQ(f.rgba.pixels[0], pattern(32, 32, uint32_t(i)).pixels[0]);  // frame i, in order
    return record(ts);
  }
  Status finish() override { return {}; }

 private:
  Status record(uint64_t ts) {
    std::lock_guard lock(waited_.mutex);
    waited_.timestamps.push_back(ts);
    return {};
  }
  Waited& waited_;
  std::function<bool(size_t)> ready_;
};

// `count` frames of 32 x 32 at 30 fps into a WaitingOutput, whose `ready`
// is asked with the frame and the number of grabs so far; the grabs made.
uint32_t record_waiting(FrameLoop& t, uint32_t count, Waited& waited,
                        std::function<bool(size_t, uint32_t)> ready,
                        Result<RecordingOutput>& result) {
  std::atomic<uint32_t> grabbed{0};
  OutputFactory factory = [&](RecordingFormat, const fs::path&, uint16_t, uint16_t,
                              uint32_t) -> Result<std::unique_ptr<FrameOutput>> {
    return std::unique_ptr<FrameOutput>(std::make_unique<WaitingOutput>(
        waited, [&](size_t i) { return ready(i, grabbed.load()); }));
  };
  ScriptedSource src(t.clock, [&](uint32_t i) -> Result<RgbaBitmap> {
    grabbed = i + 1;
    if (i + 1 >= count) t.stop = uint8_t(RecordingStopState::StopRequested);
    return pattern(32, 32, i);
  });
  result = record_frames(src, t.settings(RecordingFormat::Mp4, 30), t.stop, t.clock, factory);
  return src.calls();
}

TEST_F(FrameLoop, AnEncoderBehindByTwoFramesDelaysNoGrab) {
  // Every frame is added only once the grab two frames later has happened: a
  // slow encoder that keeps up on average. The grabs keep their deadlines and
  // every frame reaches the output in order.
  constexpr uint32_t kFrames = 40;
  Waited waited;
  Result<RecordingOutput> r = fail("not run");
  record_waiting(
      *this, kFrames, waited,
      [this](size_t i, uint32_t grabbed) { return grabbed >= i + 3 || stop.load() != 0; }, r);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(waited.timed_out) << "the grabs waited for the encoder";
  EXPECT_EQ(waited.added_by_the_grab, 1u);
  EXPECT_EQ(clock.sleeps(), kFrames);  // no pass was late
  std::vector<uint64_t> expected;
  for (uint32_t i = 0; i < kFrames; ++i) expected.push_back(uint64_t{i} * 33'333'333 / 1'000'000);
  EXPECT_EQ(waited.timestamps, expected);
  // As many frames as the duration holds at 30 fps.
  EXPECT_EQ(std::lround(r->duration_seconds * 30), long{kFrames});
}

TEST_F(FrameLoop, AStalledEncoderHoldsTheGrabsBackAndLosesNoFrame) {
  // The encoder stalls on its second frame until the grabs have gone as far
  // as its queue lets them, and 200 ms longer; the grab then waits for it
  // (a late pass) instead of dropping frames, and every frame grabbed is
  // added once, in order.
  constexpr uint32_t kFrames = 12;
  Waited waited;
  Result<RecordingOutput> r = fail("not run");
  const uint32_t calls = record_waiting(
      *this, kFrames, waited,
      [this](size_t i, uint32_t grabbed) {
        if (i != 1) return true;
        if (grabbed < 5) return false;  // frames 2 and 3 queued, 4 waits for a slot
        clock.advance(200ms);
        return true;
      },
      r);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(waited.timed_out);
  EXPECT_EQ(calls, kFrames);
  const auto& ts = waited.timestamps;
  ASSERT_EQ(ts.size(), size_t{kFrames});
  EXPECT_TRUE(std::is_sorted(ts.begin(), ts.end()));
  EXPECT_LT(clock.sleeps(), kFrames);   // the pass that waited was late
  EXPECT_GE(ts.back(), 200u + 6 * 33);  // and the schedule restarted after it, no burst
}

TEST_F(FrameLoop, OutputFailuresAndTheStretchOfLaterSizes) {
  struct Case {
    int fail_add;
    bool fail_finish;
    std::optional<std::string> error, warning;
  };
  const Case cases[] = {
      {-1, false, {}, {}},
      {0, false, "disk full", {}},
      {2, false, {}, "Recording stopped after an encoding error: disk full"},
      {2, true, "close failed", {}},  // a failed finish drops the warning
  };
  for (const Case& c : cases) {
    stop = 0;
    Handed handed;
    OutputFactory factory = [&](RecordingFormat, const fs::path&, uint16_t, uint16_t,
                                uint32_t) -> Result<std::unique_ptr<FrameOutput>> {
      return std::unique_ptr<FrameOutput>(
          std::make_unique<ScriptedOutput>(handed, c.fail_add, c.fail_finish));
    };
    // The window grows and shrinks; frames after the first are stretched to its size.
    const uint32_t sizes[][2] = {{100, 60}, {130, 70}, {40, 40}, {100, 60}, {90, 90}};
    ScriptedSource src(clock, [&](uint32_t i) -> Result<RgbaBitmap> {
      if (i == 4) stop = uint8_t(RecordingStopState::StopRequested);
      return pattern(sizes[i][0], sizes[i][1], i);
    });
    auto r = record_frames(src, settings(RecordingFormat::Mp4, 30), stop, clock, factory);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->warning, c.warning);
    EXPECT_EQ(handed.sizes.size(), c.warning ? 3u : 5u);
    for (auto s : handed.sizes) EXPECT_EQ(s, std::pair(100u, 60u));
    EXPECT_EQ(handed.timestamps.front(), 0u);
  }
}

TEST_F(FrameLoop, ThumbnailUnlessCancelled) {
  ScriptedSource src(clock, frames(3, 40, 30));  // smaller than the thumbnail: enlarged
  auto r = record_frames(src, settings(RecordingFormat::Gif, 30), stop, clock);
  ASSERT_TRUE(r) << r.error();
  auto png = read_regular_file(dir / "r.png", uint64_t{1} << 26);
  ASSERT_TRUE(png);
  auto thumb = media::decode_png(*png, {4096, 4096, 1 << 26});
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->width, 640u);
  EXPECT_EQ(thumb->height, 360u);

  fs::remove(dir / "r.png");
  stop = 0;
  ScriptedSource cancelled(clock, [this](uint32_t i) -> Result<RgbaBitmap> {
    if (i == 1) stop = uint8_t(RecordingStopState::CancelRequested);
    return pattern(40, 30, i);
  });
  ASSERT_TRUE(record_frames(cancelled, settings(RecordingFormat::Gif, 30), stop, clock));
  EXPECT_FALSE(fs::exists(dir / "r.png"));
}

// MP4 read back by ffprobe and ffmpeg, and its boxes walked.
TEST_F(FrameLoop, Mp4DecodesWithTheFrameTimes) {
  // Grabs of 1 ms at 30 fps: timestamps 0, 33, 66, ... with the pacing.
  ScriptedSource src(clock, frames(30, 160, 96));
  auto r = record_frames(src, settings(RecordingFormat::Mp4, 30), stop, clock);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->width, 160u);
  EXPECT_EQ(r->height, 96u);
  const fs::path f = dir / "r.mp4";
  EXPECT_EQ(testing::run_command("ffmpeg -nostdin -v error -i '" + f.string() + "' -f null -"), "");
  auto streams = testing::ffprobe_sections(f, "streams", "-count_frames");
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0]["codec_name"], "h264");
  EXPECT_EQ(streams[0]["pix_fmt"], "yuv420p");
  EXPECT_EQ(streams[0]["width"], "160");
  EXPECT_EQ(streams[0]["height"], "96");
  EXPECT_EQ(streams[0]["time_base"], "1/1000");
  EXPECT_EQ(streams[0]["nb_read_frames"], "30");
  const auto packets = testing::ffprobe_sections(f, "packets");
  ASSERT_EQ(packets.size(), 30u);
  int64_t expected = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    // Pacing deadlines every 33.333 ms; each grab takes 1 ms and then is read.
    expected = int64_t((i * 33'333'333) / 1'000'000);
    EXPECT_EQ(packets[i].at("pts"), std::to_string(expected)) << i;
  }
  EXPECT_EQ(packets.back().at("duration"), "33");
  EXPECT_EQ(packets.front().at("flags").substr(0, 1), "K");

  const auto bytes = testing::file_bytes(f);
  const auto top = testing::boxes(bytes, 0, bytes.size());
  ASSERT_GE(top.size(), 3u);
  EXPECT_EQ(top.front().type, "ftyp");
  EXPECT_EQ(top.back().type, "moov");  // not fast-start: after the media data
  for (auto path : {std::vector<std::string>{"moov", "mvhd"},
                    {"moov", "trak", "tkhd"},
                    {"moov", "trak", "mdia", "mdhd"},
                    {"moov", "trak", "mdia", "minf", "stbl", "stss"}}) {
    EXPECT_TRUE(testing::find_box(bytes, path)) << path.back();
  }
  EXPECT_FALSE(testing::find_box(bytes, {"moov", "trak", "mdia", "minf", "stbl", "ctts"}));
  auto mdhd = testing::find_box(bytes, {"moov", "trak", "mdia", "mdhd"});
  EXPECT_EQ(testing::be(bytes, mdhd->offset + 20, 4), 1000u);    // timescale
  EXPECT_EQ(testing::be(bytes, mdhd->offset + 28, 2), 0x55C4u);  // "und"
  auto tkhd = testing::find_box(bytes, {"moov", "trak", "tkhd"});
  EXPECT_EQ(testing::be(bytes, tkhd->offset + 20, 4), 1u);  // track id
  auto avcc =
      testing::find_box(bytes, {"moov", "trak", "mdia", "minf", "stbl", "stsd", "avc1", "avcC"});
  ASSERT_TRUE(avcc);
  EXPECT_EQ(bytes[avcc->offset + 8], 1);       // configuration version
  EXPECT_EQ(bytes[avcc->offset + 12] & 3, 3);  // 4-byte lengths
}

TEST_F(FrameLoop, GifDelaysCarryTheRemainder) {
  // 15 fps: frames 66 or 67 ms apart; the delays add up to the wall time.
  ScriptedSource src(clock, frames(16, 64, 32), 0ms);
  auto r = record_frames(src, settings(RecordingFormat::Gif, 15), stop, clock);
  ASSERT_TRUE(r) << r.error();
  const auto frames_info = testing::ffprobe_sections(dir / "r.gif", "frames");
  ASSERT_EQ(frames_info.size(), 16u);
  int64_t total = 0;
  for (size_t i = 0; i + 1 < frames_info.size(); ++i) {
    const int64_t d = std::stoll(frames_info[i].at("pkt_duration"));
    EXPECT_TRUE(d == 6 || d == 7) << d;
    total += d;
  }
  // The last frame is read at 999 ms (15 intervals of 66.67 ms, truncated):
  // 99 hundredths shown before it, where dropping remainders would give 90.
  EXPECT_EQ(total, 99);
  EXPECT_EQ(frames_info.back().at("pkt_duration"), "6");  // the last: 100 / fps
}

}  // namespace
}  // namespace bm

namespace bm {
namespace {

// The media file with failures on cue: the n-th call of one operation fails
// (a write torn halfway, as a full disk leaves it).
class CueSink final : public media::ByteSink {
 public:
  enum Op { Write, WriteAt, Sync, Close, None };
  CueSink(std::unique_ptr<media::ByteSink> file, Op op, int nth)
      : file_(std::move(file)), op_(op), nth_(nth) {}
  Status write(std::span<const uint8_t> b) override {
    if (due(Write)) {
      (void)file_->write(b.first(b.size() / 2));
      return fail("No space left on device (os error 28)");
    }
    return file_->write(b);
  }
  Status write_at(uint64_t o, std::span<const uint8_t> b) override {
    if (due(WriteAt)) return fail("No space left on device (os error 28)");
    return file_->write_at(o, b);
  }
  Status truncate(uint64_t s) override { return file_->truncate(s); }
  Status sync() override {
    if (due(Sync)) return fail("Input/output error (os error 5)");
    return file_->sync();
  }
  Status close() override {
    if (due(Close)) {
      (void)file_->close();
      return fail("Input/output error (os error 5)");
    }
    return file_->close();
  }
  uint64_t size() const override { return file_->size(); }

 private:
  bool due(Op op) { return op == op_ && nth_-- == 0; }
  std::unique_ptr<media::ByteSink> file_;
  Op op_;
  int nth_;
};

TEST_F(FrameLoop, Mp4WriteFailuresAtEverySite) {
  struct Case {
    CueSink::Op op;
    int nth;
    std::optional<std::string> error;    // the recording fails with it
    std::optional<std::string> warning;  // else saved, playable, with it
    int samples = 0;
  };
  const std::string full = "No space left on device (os error 28)";
  const Case cases[] = {
      {CueSink::Write, 0, full, {}},  // ftyp: the start fails cleanly
      {CueSink::Write, 1, full, {}},  // the first sample
      {CueSink::Write,
       4,
       {},
       "Recording stopped after an encoding error: " + full,
       3},  // mid-stream: the header and three samples made it, the fourth is cut back
      {CueSink::WriteAt, 0, full, {}},  // the movie box
      {CueSink::Sync, 0, "Input/output error (os error 5)", {}},
      {CueSink::Close, 0, "Input/output error (os error 5)", {}},
      {CueSink::None, 0, {}, {}, 12},
  };
  for (const Case& c : cases) {
    stop = 0;
    fs::remove(dir / "r.mp4");
    OutputFactory factory = [&](RecordingFormat f, const fs::path& p, uint16_t w, uint16_t h,
                                uint32_t fps) {
      return create_recording_output(
          f, p, w, h, fps, [&](const fs::path& path) -> Result<std::unique_ptr<media::ByteSink>> {
            auto file = open_media_file(path);
            if (!file) return fail(file.error());
            return std::unique_ptr<media::ByteSink>(
                std::make_unique<CueSink>(std::move(*file), c.op, c.nth));
          });
    };
    ScriptedSource src(clock, frames(12, 64, 48));
    auto r = record_frames(src, settings(RecordingFormat::Mp4, 30), stop, clock, factory);
    const std::string label = std::to_string(int(c.op)) + "/" + std::to_string(c.nth);
    if (c.error) {
      ASSERT_FALSE(r) << label;
      EXPECT_EQ(r.error(), *c.error) << label;
      continue;
    }
    ASSERT_TRUE(r) << label << ": " << r.error();
    EXPECT_EQ(r->warning, c.warning) << label;
    const fs::path f = dir / "r.mp4";
    EXPECT_EQ(testing::run_command("ffmpeg -nostdin -v error -i '" + f.string() + "' -f null -"),
              "")
        << label;
    EXPECT_EQ(int(testing::ffprobe_sections(f, "packets").size()), c.samples) << label;
  }
}

// Media data past 4 GiB: each sample is followed by a 1 GiB hole, standing in
// for the bytes of a long full-motion recording; no size or offset may wrap.
class HoleSink final : public media::ByteSink {
 public:
  static constexpr uint64_t kHole = uint64_t{1} << 30;
  explicit HoleSink(std::unique_ptr<media::ByteSink> file) : file_(std::move(file)) {}
  Status write(std::span<const uint8_t> b) override {
    if (auto ok = file_->write(b); !ok) return ok;
    return holes_ ? file_->truncate(file_->size() + kHole) : Status{};
  }
  Status write_at(uint64_t o, std::span<const uint8_t> b) override { return file_->write_at(o, b); }
  Status truncate(uint64_t s) override { return file_->truncate(s); }
  Status sync() override { return file_->sync(); }
  Status close() override { return file_->close(); }
  uint64_t size() const override { return file_->size(); }
  bool holes_ = false;

 private:
  std::unique_ptr<media::ByteSink> file_;
};

TEST_F(FrameLoop, Mp4PastFourGigabytesUsesWideSizes) {
  auto file = open_media_file(dir / "big.mp4");
  ASSERT_TRUE(file);
  auto holes = std::make_unique<HoleSink>(std::move(*file));
  HoleSink* sink = holes.get();
  auto encoder = media::H264Encoder::create(64, 48, 30);
  ASSERT_TRUE(encoder);
  std::optional<media::Mp4Writer> writer;
  for (uint32_t i = 0; i < 6; ++i) {
    const RgbaBitmap f = pattern(64, 48, i);
    auto e = encoder->encode_rgba_frame(f.pixels.data(), 64, 48);
    ASSERT_TRUE(e);
    media::Mp4Sample s{{}, i * 33, 33, e->type == media::H264FrameType::Idr};
    media::Mp4Track track{64, 48, {}, {}};
    for (auto nal : e->nals) {
      const auto payload = nal.subspan(nal[2] == 1 ? 3 : 4);
      const int type = payload[0] & 0x1F;
      if (type == 7) track.sps.assign(payload.begin(), payload.end());
      if (type == 8) track.pps.assign(payload.begin(), payload.end());
      if (type == 7 || type == 8) continue;
      const auto n = uint32_t(payload.size());
      s.data.insert(s.data.end(),
                    {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
      s.data.insert(s.data.end(), payload.begin(), payload.end());
    }
    if (!writer) {
      auto w = media::Mp4Writer::start(std::move(holes), std::move(track));
      ASSERT_TRUE(w);
      writer = std::move(*w);
      sink->holes_ = true;
    }
    ASSERT_TRUE(writer->write_sample(s));
  }
  ASSERT_TRUE(writer->finish());
  const fs::path f = dir / "big.mp4";
  EXPECT_GT(fs::file_size(f), 5 * HoleSink::kHole);
  const auto packets = testing::ffprobe_sections(f, "packets");
  ASSERT_EQ(packets.size(), 6u);
  EXPECT_GT(std::stoull(packets[5].at("pos")), 5 * HoleSink::kHole);
  EXPECT_EQ(packets[5].at("pts"), "165");
  EXPECT_EQ(testing::run_command("ffmpeg -nostdin -v error -i '" + f.string() + "' -f null -"), "");
  fs::remove(f);
}

}  // namespace
}  // namespace bm
