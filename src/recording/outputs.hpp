#pragma once
// The per-format outputs the frame loop drives: created at the first frame,
// handed every frame with its timestamp, finished once. Each holds the newest
// frame back until the next one tells how long it is shown.
//
// Both write through a checked file: a failed write mid-recording truncates
// the file back to the last complete sample or image, so finishing still
// gives a playable file (the loop reports the encoding-error warning); every
// write, the fsync and the close are checked before a finish succeeds.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/bitmap.hpp"
#include "core/result.hpp"
#include "media/i420.hpp"
#include "media/sink.hpp"
#include "recording/options.hpp"

namespace bm {

// A frame taken out of the grab's buffer in the form its output encodes
// from, so that buffer can take the next picture while this one is encoded.
struct StagedFrame {
  RgbaBitmap rgba;        // the default form
  media::I420Frame i420;  // an MP4 output's
};

class FrameOutput {
 public:
  virtual ~FrameOutput() = default;  // dropped unfinished: file closed, encoder released
  // `frame` (RGBA or BGRX) is exactly the output size; timestamps never decrease.
  virtual Status add_frame(const PixelView& frame, uint64_t timestamp_ms) = 0;
  // The two halves of add_frame for a frame encoded on another thread. stage
  // runs on the grabbing thread while an earlier frame is being added, so it
  // touches nothing but `into`; add_staged then adds it like add_frame.
  virtual void stage(const PixelView& frame, StagedFrame& into) const;
  virtual Status add_staged(const StagedFrame& frame, uint64_t timestamp_ms) {
    return add_frame(view_of(frame.rgba), timestamp_ms);
  }
  // Writes the held frame with the nominal duration and closes the file.
  virtual Status finish() = 0;
};

// Opens (creates or truncates) the media file as a checked sink.
using SinkOpener =
    std::function<Result<std::unique_ptr<media::ByteSink>>(const std::filesystem::path&)>;
Result<std::unique_ptr<media::ByteSink>> open_media_file(const std::filesystem::path& path);

Result<std::unique_ptr<FrameOutput>> create_mp4_output(std::unique_ptr<media::ByteSink> file,
                                                       uint16_t width, uint16_t height,
                                                       uint32_t fps);
Result<std::unique_ptr<FrameOutput>> create_gif_output(std::unique_ptr<media::ByteSink> file,
                                                       uint16_t width, uint16_t height,
                                                       uint32_t fps);

// The output of `format` at `path` (the encoder is made before the file).
Result<std::unique_ptr<FrameOutput>> create_recording_output(
    RecordingFormat format, const std::filesystem::path& path, uint16_t width, uint16_t height,
    uint32_t fps, const SinkOpener& open = open_media_file);

}  // namespace bm
