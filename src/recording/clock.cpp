#include "recording/clock.hpp"

#include <cerrno>
#include <ctime>

namespace bm {

namespace {

class SystemClock final : public RecordingClock {
 public:
  TimePoint now() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return TimePoint(Duration(int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec));
  }
  void sleep_until(TimePoint deadline) override {
    const int64_t ns = deadline.time_since_epoch().count();
    timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    // An absolute deadline: a signal that interrupts the sleep does not stretch it.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
  }
};

}  // namespace

RecordingClock& system_recording_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace bm
