#pragma once
// CaptureClaim: the one capture slot (AppState::capture_busy) as an owned,
// move-only token. Screen capture, scrolling finish, clear-all, recording and
// the installer all take the same slot; whoever holds the token ends the
// claim, by release() or by dropping it, on every way out.
#include <atomic>
#include <utility>

namespace bm {

struct AppState;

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

// The slot when it is free; an empty claim when another claim holds it.
CaptureClaim claim_capture(AppState& state);

// The slot, held or not, taken over so the caller ends it: the way out that a
// cancel without a generation gives the user when a capture is stuck. A
// former holder's token still clears the flag when it ends.
CaptureClaim take_over_capture_claim(AppState& state);

}  // namespace bm
