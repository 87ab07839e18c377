#pragma once
// The capture's state: the one capture slot, the frozen screen a selection is
// made on, a delayed capture's countdown, the region to repeat, and the pixel
// buffers kept between grabs.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/bitmap.hpp"
#include "core/frame_pool.hpp"
#include "core/guarded.hpp"

namespace bm {

struct AppState;

// CaptureClaim: the one capture slot (CaptureState::busy) as an owned,
// move-only token. Screen capture, scrolling finish, clear-all, recording and
// the installer all take the same slot (app/capture_claim.hpp); whoever holds
// the token ends the claim, by release() or by dropping it, on every way out.
class [[nodiscard]] CaptureClaim {
 public:
  CaptureClaim() = default;  // holds nothing
  CaptureClaim(CaptureClaim&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
  CaptureClaim& operator=(CaptureClaim&& other) noexcept {
    if (this != &other) {
      release();
      flag_ = std::exchange(other.flag_, nullptr);
    }
    return *this;
  }
  CaptureClaim(const CaptureClaim&) = delete;
  CaptureClaim& operator=(const CaptureClaim&) = delete;
  ~CaptureClaim() { release(); }

  bool held() const { return flag_ != nullptr; }
  explicit operator bool() const { return held(); }

  // Ends the claim now; nothing when it holds nothing (moved from, or
  // released already).
  void release() {
    if (auto* flag = std::exchange(flag_, nullptr)) flag->store(false);
  }

 private:
  friend CaptureClaim claim_capture(AppState& state);
  friend CaptureClaim take_over_capture_claim(AppState& state);
  explicit CaptureClaim(std::atomic<bool>* flag) : flag_(flag) {}
  std::atomic<bool>* flag_ = nullptr;
};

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

class CaptureState {
 public:
  // The capture slot, taken only through a CaptureClaim.
  std::atomic<bool> busy{false};
  std::atomic<uint32_t> selection_generation{0};
  std::atomic<uint32_t> countdown_generation{0};
  // The main window was shown when the capture began: its end shows it again.
  std::atomic<bool> restore_main_after_capture{false};
  // Touched pixel buffers for grabs, kept between captures (its own lock).
  FramePool frames;

  // Runs fn(selection) on the pending selection, if any, under its lock.
  template <class F>
  auto with_selection(F&& fn) {
    return selection_.with(std::forward<F>(fn));
  }
  // Runs fn(countdown) on the delayed capture, if any, under its lock.
  template <class F>
  auto with_countdown(F&& fn) {
    return countdown_.with(std::forward<F>(fn));
  }

  Result<std::optional<LastRegion>> last_region() {
    return last_region_.with([](const std::optional<LastRegion>& region) { return region; });
  }
  Status set_last_region(std::optional<LastRegion> region) {
    return last_region_.with([&](std::optional<LastRegion>& now) { now = region; });
  }

  template <class Visit>
  void each_lock(Visit&& visit) {
    visit("pending_selection", selection_);
    visit("delayed_capture", countdown_);
    visit("last_region", last_region_);
  }
  template <class Visit>
  void each_flag(Visit&& visit) {
    visit("capture_busy", busy);
    visit("restore_main_after_capture", restore_main_after_capture);
  }

 private:
  Guarded<std::optional<PendingSelection>> selection_{lock_ranks::kField};
  Guarded<std::optional<DelayedCapture>> countdown_{lock_ranks::kField};
  Guarded<std::optional<LastRegion>> last_region_{lock_ranks::kField};
};

}  // namespace bm
