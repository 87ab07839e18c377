#pragma once
// Pixels of the root window. XShm into one shared segment, kept and grown as
// needed (a fresh segment pays a page fault per page on first use); XGetImage
// when the server offers no shared memory or attaching it fails.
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
  bool uses_shm() const { return use_shm_; }

 private:
  // Grabs `part` (inside the root) into `out` at (dx, dy).
  Status grab_part(const Rect& part, RgbaBitmap& out, uint32_t dx, uint32_t dy);
  Result<XImage*> shm_image(uint32_t width, uint32_t height);
  bool attach_segment(size_t size);
  void release_segment();
  void release_image();

  Connection& c_;
  bool use_shm_;
  XShmSegmentInfo segment_{};
  size_t segment_size_ = 0;
  XImage* image_ = nullptr;  // over the segment, for the last size grabbed
};

}  // namespace bm::screen::x11
