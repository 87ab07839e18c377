#pragma once
// The plain records that AppState holds. Their readers, writers and rules live
// with the module that owns them (preferences, capture, recording); they are
// declared here so every module can reach AppState without depending upward.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/capture_claim.hpp"
#include "core/bitmap.hpp"

namespace bm {

struct Preferences {
  std::string region_shortcut = "Ctrl+Alt+S";
  std::optional<std::string> save_directory;
  bool launch_at_login = false;
  bool show_previews = true;
  std::optional<uint32_t> retention_days;
  uint32_t capture_delay_seconds = 0;
  bool operator==(const Preferences&) const = default;
};

inline Preferences default_preferences() {
  return Preferences{};
}

enum class CapturePurpose { Normal, Scroll, Record };

struct PendingSelection {
  RgbaBitmap image;  // the frozen display
  uint32_t display_id = 0;
  uint32_t generation = 0;
  CapturePurpose purpose = CapturePurpose::Normal;
  CaptureClaim claim;  // the capture's slot, ended with the selection
};

struct DelayedCapture {
  uint32_t generation = 0;
  std::string mode;
  uint32_t remaining_seconds = 0;
  CaptureClaim claim;  // the capture's slot while it counts down
};

struct LastRegion {
  uint32_t display_id = 0;
  uint32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const LastRegion&) const = default;
};

// Recording options.
struct Options {
  std::string format = "mp4";  // "mp4" or "gif"
  uint32_t fps = 30;
  uint32_t max_width = 0;
  bool show_cursor = false;
  bool operator==(const Options&) const = default;
};

struct RecordingResult {
  std::string id;
  std::string path;
  std::string thumbnail_path;
  std::string format;
  std::optional<double> duration_seconds;  // null when not finite
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t created_at = 0;  // Unix milliseconds, as stored
  bool operator==(const RecordingResult&) const = default;
};

enum class RecordingStopState : uint8_t {
  Running = 0,
  StopRequested = 1,
  CancelRequested = 2,
  Finished = 3
};

struct RecordingSession {
  std::string id;
  // "region", "window" or "screen": the status tells it, as the page that
  // shows a recording may not be the one that started it.
  std::string mode;
  // When frames began (after the countdown); empty until then.
  std::optional<std::chrono::steady_clock::time_point> started;
  // Shared with the recording thread; raised, never lowered.
  std::shared_ptr<std::atomic<uint8_t>> stop_state =
      std::make_shared<std::atomic<uint8_t>>(uint8_t{0});
};

}  // namespace bm
