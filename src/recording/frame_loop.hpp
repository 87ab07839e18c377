#pragma once
// record_frames: the worker of one recording. Grabs at the chosen rate for at
// most 120 s, fixes the output size at the first frame, stretches later
// frames of another size to it, hands every frame to the format's output,
// finishes it and writes the 640 x 360 thumbnail beside the media file.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/result.hpp"
#include "recording/clock.hpp"
#include "recording/options.hpp"
#include "recording/outputs.hpp"
#include "recording/source.hpp"

namespace bm {

inline constexpr uint64_t kMaxRecordingSourcePixels = 80'000'000;
inline constexpr uint32_t kRecordingThumbnailWidth = 640;
inline constexpr uint32_t kRecordingThumbnailHeight = 360;

struct RecordingOutput {
  double duration_seconds = 0;  // from the worker's start to the end of finishing
  uint32_t width = 0;
  uint32_t height = 0;
  std::optional<std::string> warning;  // why it stopped early although saved
};

struct FrameLoopSettings {
  RecordingFormat format = RecordingFormat::Mp4;
  uint32_t fps = 30;  // validated: 10, 15, 30 or 60
  uint32_t max_width = 0;
  std::filesystem::path media_path;  // {id}.mp4 / {id}.gif; the thumbnail is {id}.png
};

// Creates the output at the first frame; tests replace it to fail on cue.
using OutputFactory = std::function<Result<std::unique_ptr<FrameOutput>>(
    RecordingFormat, const std::filesystem::path&, uint16_t, uint16_t, uint32_t)>;

// Reads `stop` (a RecordingStopState) at the start of every pass and once
// after finishing; never writes it. A failure is one message text; the media
// file may then exist in any state and the caller removes it.
Result<RecordingOutput> record_frames(FrameSource& source, const FrameLoopSettings& settings,
                                      const std::atomic<uint8_t>& stop,
                                      RecordingClock& clock = system_recording_clock(),
                                      const OutputFactory& create_output = {});

// The output size for a first frame of w x h: scaled into the format's caps,
// never enlarged, each side even and at least 2.
std::pair<uint32_t, uint32_t> recording_output_size(RecordingFormat format, uint32_t max_width,
                                                    uint32_t width, uint32_t height);

// Duration of the frame interval in whole nanoseconds (1e9 / fps, truncated).
inline int64_t frame_interval_ns(uint32_t fps) {
  return 1'000'000'000 / int64_t{fps};
}

}  // namespace bm
