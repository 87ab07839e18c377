#pragma once
// The scrolling capture's state: the session under way, if any. Its rules
// live in scrolling/session.hpp; the slot is never held across a wait.
#include <cstdint>
#include <optional>
#include <string>

#include "core/bitmap.hpp"
#include "core/guarded.hpp"
#include "screen/screen.hpp"

namespace bm {

struct ScrollSession {
  RgbaBitmap stitched;  // the image grown so far, as wide as the region
  // The last accepted frame as grabbed; the next frame is compared with it. `stitched`
  // ends with its rows from the first it revealed down (its bottom band last); above them
  // lie the same content rows as earlier frames showed them, and the first frame's top band.
  RgbaBitmap last_frame;
  std::string session_id;  // tells a command after a wait whether the session is still the same
  screen::Region region;   // on the display's grabbed image
  uint32_t display_id = 0;
  uint32_t frames = 0;
  bool capturing = false;  // a frame is being grabbed and stitched
};

struct ScrollSlot {
  std::optional<ScrollSession> session;
  // The id of a session taken out by a finish while it is stored. A cancel
  // meanwhile clears it, so a failed store does not bring back a session the
  // user already ended.
  std::optional<std::string> finishing;
};

class ScrollingState {
 public:
  // The slot, held until the guard ends.
  Result<Guarded<ScrollSlot>::Guard> lock_slot() { return slot_.lock(); }

  template <class Visit>
  void each_lock(Visit&& visit) {
    visit("scroll_session", slot_);
  }

 private:
  Guarded<ScrollSlot> slot_{lock_ranks::kField};
};

}  // namespace bm
