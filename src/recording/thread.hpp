#pragma once
// The recording thread: countdown, frames, outcome and the tidying of the
// shared state, for one recording.
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "core/geometry.hpp"
#include "recording/clock.hpp"
#include "recording/source.hpp"

namespace bm {

// Everything the thread is given; it owns it and releases it at its end.
struct RecordingJob {
  App app;
  std::string id;
  std::filesystem::path media_path;      // {id}.mp4 or {id}.gif
  std::filesystem::path thumbnail_path;  // {id}.png
  std::shared_ptr<std::atomic<uint8_t>> stop;
  std::unique_ptr<FrameSource> source;
  std::optional<Rect> border;  // the recorded region, for region recordings
  Options options;
  RecordingClock* clock = nullptr;  // the system clock when null
};

// The whole body of the thread. Nothing escapes it: a throw inside becomes
// the failure "Recording failed: {what}" and the end sequence still runs.
void run_recording_thread(RecordingJob job) noexcept;

// Starts the thread in AppState's slot (joining a finished one first). Throws
// std::system_error when the system refuses a thread.
void start_recording_thread(RecordingJob job);

}  // namespace bm
