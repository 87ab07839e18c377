#include "core/guarded.hpp"

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace bm {
namespace {

TEST(Guarded, ExceptionInsideASectionPoisonsTheLock) {
  Guarded<int> value(1);
  EXPECT_EQ(value.with([](int& v) { return v + 1; }), 2);
  EXPECT_THROW(value.with([](int& v) {
    v = 99;  // half-done work that nobody may see
    throw std::runtime_error("task failed");
  }),
               std::runtime_error);
  EXPECT_TRUE(value.poisoned());
  auto lock = value.lock();
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error(), kPoisonedLock);
  auto later = value.with([](int& v) { return v; });
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), "poisoned lock: another task failed inside");
}

TEST(Guarded, ReleasedGuardIsNotPoisonedByALaterException) {
  Guarded<int> value(1);
  try {
    auto guard = value.lock();
    ASSERT_TRUE(guard);
    **guard = 2;
    guard->release();
    throw std::runtime_error("after the section");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(value.poisoned());
  EXPECT_EQ(value.with([](int& v) { return v; }), 2);
}

TEST(Guarded, PoisonForTestActsLikeAFailedTask) {
  GuardedLock lock;
  ASSERT_TRUE(lock.with([](Unit&) {}));
  lock.poison_for_test();
  auto result = lock.with([](Unit&) {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kPoisonedLock);
}

TEST(Guarded, RunningOutOfMemoryUnderAValuelessLockIsAnOrdinaryFailure) {
  GuardedLock library;
  Result<int> failed = with_lock(library, []() -> Result<int> { throw std::bad_alloc(); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), kOutOfMemory);
  EXPECT_FALSE(library.poisoned());
  EXPECT_EQ(with_lock(library, []() -> Result<int> { return 7; }), 7);

  library.poison_for_test();
  EXPECT_EQ(with_lock(library, []() -> Status { return {}; }).error(), kPoisonedLock);
}

TEST(Guarded, SectionsExcludeEachOther) {
  Guarded<int> counter(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) ASSERT_TRUE(counter.with([](int& v) { ++v; }));
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter.with([](int& v) { return v; }), 40000);
}

}  // namespace
}  // namespace bm
