#pragma once
// The monotonic clock the recording thread and the frame loop pace themselves
// by, behind a small interface so tests can run a two-minute recording in a
// second: the fake clock's sleeps return at once and move its time forward.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace bm {

class RecordingClock {
 public:
  using Duration = std::chrono::nanoseconds;
  using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;

  virtual ~RecordingClock() = default;
  virtual TimePoint now() = 0;
  // Returns at `deadline` or at once when it has passed.
  virtual void sleep_until(TimePoint deadline) = 0;
};

// CLOCK_MONOTONIC with absolute-deadline sleeps (clock_nanosleep).
RecordingClock& system_recording_clock();

// Time stands still until something sleeps or calls advance(). Safe to share
// between threads (a test thread may advance while the loop sleeps).
class FakeRecordingClock final : public RecordingClock {
 public:
  TimePoint now() override { return TimePoint(Duration(ns_.load())); }
  void sleep_until(TimePoint deadline) override {
    int64_t target = deadline.time_since_epoch().count();
    int64_t current = ns_.load();
    while (current < target && !ns_.compare_exchange_weak(current, target)) {
    }
    sleeps_.fetch_add(1);
  }
  void advance(Duration d) { ns_.fetch_add(d.count()); }
  uint64_t sleeps() const { return sleeps_.load(); }

 private:
  std::atomic<int64_t> ns_{1'000'000'000};
  std::atomic<uint64_t> sleeps_{0};
};

}  // namespace bm
