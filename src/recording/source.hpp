#pragma once
// What a recording grabs, and the grab of one frame with the cursor drawn in.
//
// The frame loop sees only FrameSource, so tests script their frames; a
// recording uses ScreenFrameSource, which grabs through the screen layer and
// reuses one frame buffer (no allocation per frame after the first).
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/bitmap.hpp"
#include "core/result.hpp"
#include "screen/screen.hpp"

namespace bm {

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // The source's current picture, RGBA, into `frame` (its storage reused); its
  // size may change from call to call. On failure one message text.
  virtual Status capture_recording_frame(RgbaBitmap& frame) = 0;
};

enum class RecordingSourceKind : uint8_t { Display, Window };

struct RecordingSource {
  RecordingSourceKind kind = RecordingSourceKind::Display;
  uint32_t handle = 0;                   // display id or X window id
  std::optional<screen::Region> region;  // Display only: relative to the display
  bool show_cursor = false;
  bool operator==(const RecordingSource&) const = default;
};

// Grabs `source` through `screen`: a window within its frame bounds (failures
// of the grab prefixed "Window capture failed: "; a window that is not on
// screen fails rather than recording what lies beneath it), a display or a
// region of it. With show_cursor the cursor image is composited over the
// frame at pointer - hotspot; a cursor that cannot be read leaves the frame
// as grabbed.
Status capture_recording_frame(screen::Screen& screen, const RecordingSource& source,
                               RgbaBitmap& frame);

class ScreenFrameSource final : public FrameSource {
 public:
  ScreenFrameSource(screen::Screen& screen, RecordingSource source)
      : screen_(screen), source_(source) {}
  Status capture_recording_frame(RgbaBitmap& frame) override {
    return bm::capture_recording_frame(screen_, source_, frame);
  }
  const RecordingSource& source() const { return source_; }

 private:
  screen::Screen& screen_;
  RecordingSource source_;
};

// mode "window": the first listed window of another process whose id is
// `source_id` ("Choose a window before recording", "The selected window is no
// longer available"). Any other mode: the display `source_id`, else the
// primary one ("Display unavailable"). List failures pass unchanged. Blocking:
// run it on the blocking pool.
Result<RecordingSource> resolve_recording_source(screen::Screen& screen, std::string_view mode,
                                                 std::optional<uint32_t> source_id,
                                                 bool show_cursor);

}  // namespace bm
