/*
 * Turns timestamped pictures into an MP4 or a GIF. An MP4 frame is encoded, its NAL units are
 * repacked into a length-prefixed sample, and that sample waits in held_ until a later frame or
 * finish gives its duration; a GIF frame waits the same way as a converted image. Direct and
 * staged MP4 frames meet in add_encoded, so timing and errors are handled alike. The MP4 writer
 * starts with the first usable sample, because its header needs the SPS and PPS which the encoder
 * delivers with the pictures. finish must come last, since it writes the held picture and closes
 * the writer.
 */
#include "recording/outputs.hpp"

#include <algorithm>
#include <cstring>

#include "media/gif.hpp"
#include "media/h264_encoder.hpp"
#include "media/mp4_writer.hpp"
#include "screen/convert.hpp"

namespace bm {

namespace {

// One encoded frame repacked for MP4. The parameter sets stay out of data because the writer takes
// them separately when it starts.
struct SampleBytes {
  std::vector<uint8_t> data;
  std::vector<uint8_t> sps, pps;
};

// NAL units into one length-prefixed sample; SPS and PPS kept aside.
Status build_h264_sample(const media::EncodedFrame& frame, SampleBytes& out) {
  for (media::NalUnit nal : frame.nals) {
    size_t start;
    if (nal.size() >= 4 && nal[0] == 0 && nal[1] == 0 && nal[2] == 0 && nal[3] == 1)
      start = 4;
    else if (nal.size() >= 3 && nal[0] == 0 && nal[1] == 0 && nal[2] == 1)
      start = 3;
    else
      return fail("Encoded video has no NAL start code");
    const auto payload = nal.subspan(start);
    if (payload.empty()) continue;
    // The low five bits of the first payload byte are the NAL type: 0x67 gives 7 (SPS), 0x68 gives
    // 8 (PPS) and 0x65 gives 5, a picture slice that goes into the sample.
    const int type = payload[0] & 0x1F;
    if (type == 7) {
      out.sps.assign(payload.begin(), payload.end());
    } else if (type == 8) {
      out.pps.assign(payload.begin(), payload.end());
    } else {
      if (payload.size() > UINT32_MAX) return fail("Encoded frame too large");
      const auto n = uint32_t(payload.size());
      // The length replaces the start code as four big-endian bytes: a payload of 300 bytes is
      // preceded by 00 00 01 2C.
      out.data.insert(out.data.end(),
                      {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
      out.data.insert(out.data.end(), payload.begin(), payload.end());
    }
  }
  // A frame that carried nothing but parameter sets or empty units ends here as an error.
  if (out.data.empty()) return fail("Encoder did not produce a video frame");
  return {};
}

class Mp4Output final : public FrameOutput {
 public:
  Mp4Output(media::H264Encoder encoder, std::unique_ptr<media::ByteSink> file, uint16_t w,
            uint16_t h, uint32_t fps)
      : encoder_(std::move(encoder)), file_(std::move(file)), width_(w), height_(h), fps_(fps) {}

  Status add_frame(const PixelView& frame, uint64_t timestamp_ms) override {
    return add_encoded(encoder_.encode_frame(frame), timestamp_ms);
  }
  // The conversion to I420 is all the staging a frame needs: no copy besides.
  void stage(const PixelView& frame, StagedFrame& into) const override {
    media::to_i420(frame, into.i420);
  }
  Status add_staged(const StagedFrame& frame, uint64_t timestamp_ms) override {
    return add_encoded(encoder_.encode_i420(frame.i420), timestamp_ms);
  }

  Status finish() override {
    // ever_held_ rather than held_ is tested, because held_ is also empty after a failed write,
    // and that case must still reach the writer's finish.
    if (!ever_held_) return fail("Recording ended before the first frame");
    if (!writer_) return fail("No video samples recorded");
    if (held_) {
      // The last sample lasts to the last frame seen (skipped frames count)
      // plus one nominal interval.
      const uint64_t nominal = std::max<uint64_t>(1, 1000 / fps_);
      // At 30 fps the nominal interval is 33 ms, so a sample begun at 1000 with a last, skipped
      // frame at 1066 lasts 66 + 33 = 99 ms.
      held_->duration_ms = duration(last_timestamp_ - held_->start_ms + nominal);
      if (auto ok = writer_->write_sample(*held_); !ok) return ok;
      held_.reset();
    }
    // Not one sample reached the file: a movie without frames is no recording.
    if (writer_->sample_count() == 0) return fail(write_error_);
    return writer_->finish();
  }

 private:
  // Common path of both add methods. A new sample first settles the duration of the one held
  // before it, then takes its place.
  Status add_encoded(Result<media::EncodedFrame> encoded, uint64_t timestamp_ms) {
    // Noted before the checks below, so a skipped or failed frame still extends the last sample in
    // finish.
    last_timestamp_ = timestamp_ms;
    if (!encoded) return fail(encoded.error());
    // The held sample simply stays on screen longer: with frames at 0, 33 (skipped) and 66, the
    // first is written with 66 ms.
    if (encoded->type == media::H264FrameType::Skip) return {};
    const bool sync =
        encoded->type == media::H264FrameType::Idr || encoded->type == media::H264FrameType::I;
    SampleBytes sample;
    if (auto ok = build_h264_sample(*encoded, sample); !ok) return ok;
    // Parameter sets are required just for the sample that starts the writer; those arriving with
    // later samples are not used.
    if (!writer_) {
      if (sample.sps.empty()) return fail("H.264 encoder did not provide SPS");
      if (sample.pps.empty()) return fail("H.264 encoder did not provide PPS");
      if (!file_) return fail("Recording file missing");
      auto writer = media::Mp4Writer::start(
          std::move(file_), {width_, height_, std::move(sample.sps), std::move(sample.pps)});
      if (!writer) return fail(writer.error());
      writer_ = std::move(*writer);
    }
    if (held_) {
      media::Mp4Sample out = std::move(*held_);
      // Emptied before the write, so after a failure finish does not try the same sample again.
      // The new frame is then dropped too, as the return comes before it is held.
      held_.reset();
      // The min keeps the unsigned subtraction from wrapping if a timestamp lies before the start;
      // the result 0 then becomes 1 ms.
      out.duration_ms = duration(timestamp_ms - std::min(timestamp_ms, out.start_ms));
      if (auto ok = writer_->write_sample(out); !ok) {
        write_error_ = ok.error();
        return ok;
      }
    }
    // The duration 0 is a placeholder, replaced before the sample is written.
    held_ = media::Mp4Sample{std::move(sample.data), timestamp_ms, 0, sync};
    ever_held_ = true;
    return {};
  }

  // Fits a length into the sample's 32-bit field: 0 becomes 1, and larger values stop at
  // UINT32_MAX.
  static uint32_t duration(uint64_t ms) {
    return uint32_t(std::clamp<uint64_t>(ms, 1, UINT32_MAX));
  }

  media::H264Encoder encoder_;
  std::unique_ptr<media::ByteSink> file_;
  std::optional<media::Mp4Writer> writer_;
  std::optional<media::Mp4Sample> held_;
  bool ever_held_ = false;
  // Kept for finish, which reports it when no sample reached the file.
  std::string write_error_;
  uint64_t last_timestamp_ = 0;
  uint16_t width_, height_;
  // Must not be zero, as finish divides by it.
  uint32_t fps_;
};

class GifOutput final : public FrameOutput {
 public:
  GifOutput(media::GifWriter writer, uint32_t fps) : writer_(std::move(writer)), fps_(fps) {}

  Status add_frame(const PixelView& frame, uint64_t timestamp_ms) override {
    if (held_) {
      // Cleared before the write, so finish will not write this image a second time if the write
      // fails.
      held_ = false;
      // Hundredths of a second with the remainder carried, so the delays add
      // up to the time between the first and the last frame.
      const uint64_t d = timestamp_ms - std::min(timestamp_ms, held_timestamp_);
      // Frames at 0, 33, 66 and 100 ms give totals of 33, 36 and 40, so delays of 3, 3 and 4 with
      // remainders 3, 6 and 0: together 10 hundredths, the full 100 ms.
      const uint64_t total = carried_ + d;
      uint64_t delay = total / 10;
      carried_ = total % 10;
      if (delay == 0) {
        delay = 1;
        carried_ = 0;  // a shown image takes at least one hundredth
      }
      // The GIF delay field has 16 bits, hence the cap at 65535 hundredths.
      if (auto ok = writer_.write_image(image_, uint16_t(std::min<uint64_t>(delay, 65535))); !ok)
        return ok;
    }
    // Overwrites image_, which is why the held image has to be written before this point.
    gif_convert_frame(frame, image_);
    held_ = true;
    held_timestamp_ = timestamp_ms;
    return {};
  }

  Status finish() override {
    Status last{};
    // No later frame gives the last delay, so it is one nominal interval in whole hundredths: 3 at
    // 30 fps, 1 at 60.
    if (held_) last = writer_.write_image(image_, uint16_t(std::max<uint32_t>(1, 100 / fps_)));
    // The writer is finished even when the last image failed; that earlier error is the one
    // returned.
    auto closed = writer_.finish();
    if (!last) return last;
    return closed;
  }

 private:
  media::GifWriter writer_;
  media::GifImage image_;
  bool held_ = false;
  uint64_t held_timestamp_ = 0;
  uint64_t carried_ = 0;  // milliseconds not yet shown as hundredths
  uint32_t fps_;
};

}  // namespace

// Default staging: copies the picture into tightly packed RGBA, so the source buffer is free once
// this returns. The resize lets `into` be used again for frames of another size.
void FrameOutput::stage(const PixelView& frame, StagedFrame& into) const {
  RgbaBitmap& out = into.rgba;
  out.width = frame.width;
  out.height = frame.height;
  out.pixels.resize(size_t{frame.width} * frame.height * 4);
  const size_t row = size_t{frame.width} * 4;
  if (frame.order == PixelOrder::Bgrx) {
    screen::bgrx_to_rgba(
        {frame.data, frame.stride, out.pixels.data(), row, frame.width, frame.height});
    return;
  }
  // Copied row by row because the source stride may be wider than the packed row.
  for (uint32_t y = 0; y < frame.height; ++y)
    std::memcpy(out.pixels.data() + y * row, frame.row(y), row);
}

Result<std::unique_ptr<media::ByteSink>> open_media_file(const std::filesystem::path& path) {
  return media::FileSink::create(path);
}

Result<std::unique_ptr<FrameOutput>> create_mp4_output(std::unique_ptr<media::ByteSink> file,
                                                       uint16_t width, uint16_t height,
                                                       uint32_t fps) {
  auto encoder = media::H264Encoder::create(width, height, fps);
  if (!encoder) return fail(encoder.error());
  return std::make_unique<Mp4Output>(std::move(*encoder), std::move(file), width, height, fps);
}

Result<std::unique_ptr<FrameOutput>> create_gif_output(std::unique_ptr<media::ByteSink> file,
                                                       uint16_t width, uint16_t height,
                                                       uint32_t fps) {
  auto writer = media::GifWriter::start(std::move(file), width, height);
  if (!writer) return fail(writer.error());
  return std::make_unique<GifOutput>(std::move(*writer), fps);
}

Result<std::unique_ptr<FrameOutput>> create_recording_output(RecordingFormat format,
                                                             const std::filesystem::path& path,
                                                             uint16_t width, uint16_t height,
                                                             uint32_t fps, const SinkOpener& open) {
  if (format == RecordingFormat::Mp4) {
    // The encoder first: a file is made only when it can be filled.
    auto encoder = media::H264Encoder::create(width, height, fps);
    if (!encoder) return fail(encoder.error());
    auto file = open(path);
    if (!file) return fail(file.error());
    return std::make_unique<Mp4Output>(std::move(*encoder), std::move(*file), width, height, fps);
  }
  // The GIF writer takes the sink at its start, so here the file has to be opened first.
  auto file = open(path);
  if (!file) return fail(file.error());
  return create_gif_output(std::move(*file), width, height, fps);
}

}  // namespace bm
