#pragma once
// What a recording grabs, and the grab of one frame with the cursor drawn in.
//
// The frame loop sees only FrameSource, so tests script their frames; a
// recording uses ScreenFrameSource, which grabs through the screen layer in
// the X server's pixel layout straight from its shared segment (no copy and
// no allocation per frame).
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/bitmap.hpp"
#include "core/result.hpp"
#include "screen/screen.hpp"

namespace bm {

// One grabbed frame: RGBA in `rgba`, or, with is_bgrx, the screen's BGRX
// grab (perhaps borrowed from the screen, see Screen::grab_bgrx_into).
struct RecordingFrame {
  RgbaBitmap rgba;
  screen::BgrxFrame bgrx;
  bool is_bgrx = false;

  PixelView view() const { return is_bgrx ? PixelView(bgrx.view) : view_of(rgba); }
  // The frame as RGBA, alpha 255 (a BGRX frame is converted into `rgba`).
  const RgbaBitmap& to_rgba();
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // The source's current picture into `frame` (its storage reused); its size
  // may change from call to call. On failure one message text, and the
  // previous frame stays readable.
  virtual Status capture_recording_frame(RecordingFrame& frame) = 0;
  // Called once before the recording's clock starts, to set up what the first
  // capture would otherwise spend time on. Failures show at that capture.
  virtual void prepare() {}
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
// as grabbed. A display's bounds are read for every frame, so a display
// moved or resized meanwhile is followed from the next frame on.
Status capture_recording_frame(screen::Screen& screen, const RecordingSource& source,
                               RecordingFrame& frame);

class ScreenFrameSource final : public FrameSource {
 public:
  ScreenFrameSource(screen::Screen& screen, RecordingSource source)
      : screen_(screen), source_(source) {}
  Status capture_recording_frame(RecordingFrame& frame) override {
    return bm::capture_recording_frame(screen_, source_, frame);
  }
  // One grab thrown away: it maps the screen's shared memory and touches it.
  // No cursor: drawn into the shared segment from a frame thrown away, it
  // would stay there for the next grab, which reads only what changed.
  void prepare() override {
    RecordingFrame scratch;
    RecordingSource plain = source_;
    plain.show_cursor = false;
    (void)bm::capture_recording_frame(screen_, plain, scratch);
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
