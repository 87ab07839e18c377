#pragma once
// Wall clock in Unix milliseconds (createdAt), replaceable in tests; the
// shape of an injectable monotonic clock.
#include <chrono>
#include <cstdint>
#include <functional>

namespace bm {

// Unix time in milliseconds, UTC, from the precise system clock.
int64_t now_ms();

// Tests pin the clock; an empty function restores the system clock.
void set_clock_for_test(std::function<int64_t()> clock);

// A steady clock a caller can replace (progress pacing in tests).
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

}  // namespace bm
