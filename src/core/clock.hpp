#pragma once
// Wall clock in Unix milliseconds (createdAt), replaceable in tests.
#include <cstdint>
#include <functional>

namespace bm {

// Unix time in milliseconds, UTC, from the precise system clock.
int64_t now_ms();

// Tests pin the clock; an empty function restores the system clock.
void set_clock_for_test(std::function<int64_t()> clock);

}  // namespace bm
