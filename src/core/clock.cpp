#include "core/clock.hpp"

#include <time.h>

#include <mutex>

namespace bm {

namespace {
std::mutex clock_mutex;
std::function<int64_t()> test_clock;
}  // namespace

int64_t now_ms() {
  {
    std::lock_guard hold(clock_mutex);
    if (test_clock) return test_clock();
  }
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // Whole milliseconds, truncated (also before 1970, where tv_nsec stays positive).
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

void set_clock_for_test(std::function<int64_t()> clock) {
  std::lock_guard hold(clock_mutex);
  test_clock = std::move(clock);
}

}  // namespace bm
