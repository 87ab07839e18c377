#pragma once
// Pixels of the root window. XShm into one shared segment, kept and grown as
// needed (a fresh segment pays a page fault per page on first use); XGetImage
// when the server offers no shared memory or attaching it fails.
//
// The root's size is read once and again only when an area reaches past it
// or a grab fails (the screen may have shrunk), not on every grab.
//
// Recording grabs of the same area, frame after frame, copy only the rows the
// X server reports damaged since the previous grab (plus the rows the user
// drew over), and the whole area again every kWholeGrabEvery grabs, so that
// anything the damage reports missed lasts a second at most.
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
  // A failed grab may leave a handed-out frame partly updated.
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
  // `area` into the segment, reading again only its damaged rows and
  // [drawn_top, drawn_bottom) when the segment holds its previous grab.
  Result<XImage*> shm_grab_changes(const Rect& area, uint32_t drawn_top, uint32_t drawn_bottom);
  Status grab_rows(const Rect& area, uint32_t top, uint32_t bottom);
  void watch_damage();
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

  static constexpr uint32_t kWholeGrabEvery = 30;
  bool damage_watched_ = false;
  ::Damage damage_ = 0;  // on the root; 0 without the DAMAGE extension
  XserverRegion damaged_ = 0;
  int damage_event_base_ = 0;
  std::optional<Rect> kept_area_;  // what the segment holds whole, as last grabbed
  uint32_t grabs_since_whole_ = 0;
};

}  // namespace bm::screen::x11
