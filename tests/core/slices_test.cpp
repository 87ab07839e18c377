#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/slices.hpp"

namespace bm {
namespace {

TEST(RunClaimed, RunsEveryItemOnceWhateverTheThreadsAndNesting) {
  struct Case {
    size_t count;
    unsigned threads;
  };
  // No items, fewer items than threads, one thread, more threads than
  // helpers, and many small items.
  for (const Case c : {Case{0, 8}, Case{3, 8}, Case{50, 1}, Case{40, 64}, Case{5000, 8}}) {
    SCOPED_TRACE(testing::Message() << c.count << " items, " << c.threads << " threads");
    std::vector<std::atomic<int>> runs(c.count);
    // An item that runs a loop of its own, as an encode inside a resize's
    // helper would: the helpers it waits for may all be busy with this loop.
    run_claimed(c.count, c.threads, [&](size_t i) {
      std::atomic<int> inner{0};
      run_claimed(4, 4, [&](size_t) { ++inner; });
      EXPECT_EQ(inner, 4);
      ++runs[i];
    });
    for (size_t i = 0; i < c.count; ++i) ASSERT_EQ(runs[i], 1) << "item " << i;
  }
}

TEST(RunClaimed, AnExceptionLeavesOnlyOnceNoItemStillRuns) {
  const auto caller = std::this_thread::get_id();
  std::atomic<int> running{0};
  std::atomic<int> started{0};
  bool thrown = false;
  try {
    run_claimed(64, 8, [&](size_t) {
      ++running;
      ++started;
      // The helpers' items outlast the caller's, which throws: they read the
      // caller's state until they end.
      std::this_thread::sleep_for(
          std::chrono::milliseconds(std::this_thread::get_id() == caller ? 1 : 20));
      --running;
      if (std::this_thread::get_id() == caller) throw std::runtime_error("item failed");
    });
  } catch (const std::runtime_error& e) {
    thrown = true;
    EXPECT_STREQ(e.what(), "item failed");
    EXPECT_EQ(running, 0);
  }
  EXPECT_TRUE(thrown);
  EXPECT_LT(started, 64);  // nothing more was taken after the failure
}

}  // namespace
}  // namespace bm
