/*
 * Keeps a list of the ranked locks each thread holds and ends the program on a breach. taken adds
 * to the list, released removes from it, and may_take compares a new rank with highest_held. The
 * list is thread_local, so it needs no lock itself.
 */
#include "core/lock_order.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

namespace bm::lock_order {

namespace {

// The ranks this thread holds, in the order taken; no path nests more than a
// few locks.
struct Held {
  std::array<uint8_t, 16> ranks{};
  size_t count = 0;
};
thread_local Held held;

}  // namespace

uint8_t highest_held() {
  uint8_t top = 0;
  for (size_t i = 0; i < held.count; ++i) top = std::max(top, held.ranks[i]);
  return top;
}

void taken(LockRank rank) {
  if (rank.value == 0) return;
  // A full list also ends the program, before the write could pass the array's end.
  if (held.count == held.ranks.size()) breach(rank);
  held.ranks[held.count++] = rank.value;
}

void released(LockRank rank) {
  if (rank.value == 0) return;
  // Takes out the newest entry of this rank and closes the gap.
  for (size_t i = held.count; i-- > 0;) {
    if (held.ranks[i] != rank.value) continue;
    std::copy(held.ranks.begin() + i + 1, held.ranks.begin() + held.count, held.ranks.begin() + i);
    --held.count;
    return;
  }
}

void breach(LockRank rank) {
  std::fprintf(stderr, "lock order breach: a lock of rank %u taken while one of rank %u is held\n",
               unsigned(rank.value), unsigned(highest_held()));
  std::abort();
}

}  // namespace bm::lock_order
