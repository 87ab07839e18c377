#pragma once
// Runs work(begin, end, slice) over `parts` consecutive slices of [0, count) at once:
// the first slice on the calling thread, each other on a thread of its own,
// all joined before returning.
#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace bm {

// As many slices as cores, at most four: more cost processor time on a busy
// machine for little gain.
inline unsigned default_slices() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

template <class Work>
void run_in_slices(size_t count, unsigned parts, const Work& work) {
  parts = unsigned(std::clamp<size_t>(parts, 1, std::max<size_t>(count, 1)));
  auto bound = [&](unsigned i) { return size_t(uint64_t(count) * i / parts); };
  std::vector<std::jthread> workers;
  workers.reserve(parts - 1);
  for (unsigned i = 1; i < parts; ++i)
    workers.emplace_back([&, i] { work(bound(i), bound(i + 1), i); });
  work(0, bound(1), 0u);
}

}  // namespace bm
