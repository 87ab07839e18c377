#pragma once
// Pixels of the root window. XShm into one shared segment, kept and grown as
// needed (a fresh segment pays a page fault per page on first use); XGetImage
// when the server offers no shared memory or attaching it fails.
//
// The root's size is read once and again only when an area reaches past it
// or a grab fails (the screen may have shrunk), not on every grab.
#include <optional>

#include "core/bitmap.hpp"
#include "screen/screen.hpp"
#include "screen/x11/connection.hpp"

namespace bm::screen::x11 {

class Grabber {
 public:
  Grabber(Connection& c, bool use_shm);
  ~Grabber();
  Grabber(const Grabber&) = delete;
  Grabber& operator=(const Grabber&) = delete;

  Status grab(const Rect& area, RgbaBitmap& out);
  // An area wholly on the screen is handed out from the shared segment
  // itself, valid until the next grab succeeds; other areas go to `owned`.
  Status grab_bgrx(const Rect& area, BgrxFrame& out);
  bool uses_shm() const { return use_shm_; }

 private:
  template <class Grab>
  Status with_root(const Rect& area, Grab grab);
  Status read_root();
  // `area` into `out` (area-sized), black where it leaves `root`.
  Status grab_into_view(const Rect& area, const Rect& root, const MutablePixelView& out);
  // Grabs `part` (inside the root) into the shared segment, or null when
  // shared memory is not (or no longer) in use.
  Result<XImage*> shm_grab(const Rect& part);
  Result<XImage*> shm_image(uint32_t width, uint32_t height);
  bool attach_segment(size_t size);
  void release_segment(XShmSegmentInfo& segment);
  void release_image();

  Connection& c_;
  bool use_shm_;
  std::optional<Rect> root_;  // the root window's bounds as last read
  XShmSegmentInfo segment_{};
  size_t segment_size_ = 0;
  // A smaller segment replaced by a larger one, kept mapped until a grab into
  // the new one succeeds: a frame handed out from it stays readable till then.
  XShmSegmentInfo retired_{};
  XImage* image_ = nullptr;  // over the segment, for the last size grabbed
};

}  // namespace bm::screen::x11
