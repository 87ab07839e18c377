#pragma once
// Parallel loops over kept helper threads. Starting threads per call cost a
// capture a millisecond and more (each new stack faults its pages in), so
// the helpers are started once and kept for the life of the process.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <thread>

namespace bm {

// As many slices as cores, at most four: more cost processor time on a busy
// machine for little gain.
inline unsigned default_slices() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

// Runs work(i) once for every i in [0, count), taken in order by the calling
// thread and at most `threads - 1` kept helpers, and returns once every call
// has returned. The caller takes items too, so the loop never waits for a
// helper busy elsewhere: with none free it runs them all itself.
void run_claimed(size_t count, unsigned threads, const std::function<void(size_t)>& work);

// Runs work(begin, end, slice) over `parts` consecutive slices of [0, count)
// at once, each slice's calls on one thread.
template <class Work>
void run_in_slices(size_t count, unsigned parts, const Work& work) {
  parts = unsigned(std::clamp<size_t>(parts, 1, std::max<size_t>(count, 1)));
  auto bound = [&](unsigned i) { return size_t(uint64_t(count) * i / parts); };
  run_claimed(parts, parts, [&](size_t i) {
    const auto slice = unsigned(i);
    work(bound(slice), bound(slice + 1), slice);
  });
}

}  // namespace bm
