#pragma once
// The order locks are taken in. A ranked lock may be taken only while every
// ranked lock the thread already holds ranks lower, so no two threads can
// each hold what the other waits for. Where BM_LOCK_ORDER_CHECKS is set (the
// CMake option of that name, on unless turned off) each Guarded lock with a
// rank checks it as it is taken, and a breach stops the program naming both
// ranks; rank 0 is outside the order.
#include <cstdint>

namespace bm {

struct LockRank {
  uint8_t value = 0;
};

namespace lock_order {

#ifdef BM_LOCK_ORDER_CHECKS
inline constexpr bool kChecked = true;
#else
inline constexpr bool kChecked = false;
#endif

// The highest rank this thread holds (0: none).
uint8_t highest_held();
// Whether this thread may take a lock of `rank` now.
inline bool may_take(LockRank rank) {
  return rank.value == 0 || rank.value > highest_held();
}
// A lock of `rank` held by this thread from now, and its release (in any order).
void taken(LockRank rank);
void released(LockRank rank);
// Stops the program: a lock of `rank` asked for while a higher or equal one is held.
[[noreturn]] void breach(LockRank rank);

}  // namespace lock_order

// The ranks of the program's state locks (each subsystem's *_state.hpp), in
// one place so the order reads at a glance: a lock is taken only under locks
// of lower rank, and field locks share one rank, so two are never held
// together. The library lock may be held while one other lock is taken under
// it; the recording session may be held while the pending recording options
// are taken (starting a recording, and clearing the storage); the recording
// records are taken last, under any other.
namespace lock_ranks {
inline constexpr LockRank kLibrary{1};
inline constexpr LockRank kRecordingSession{2};
inline constexpr LockRank kField{3};
inline constexpr LockRank kRecordingRecords{4};
}  // namespace lock_ranks

}  // namespace bm
