/*
 * Checks a lock that guards a value: how a section's result comes back, when an exception poisons
 * the lock, and how later entries are then refused with an error. A section runs through with(),
 * or through a guard from lock() that ends it when released or destroyed. The later tests cover
 * ranks, where may_take() answers from the locks the calling thread holds at that moment, so the
 * order of taking and releasing inside a test matters.
 */
#include "core/guarded.hpp"

#include "app/app_state.hpp"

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
  // Both ways in have to refuse, by returning an error and not by throwing, or the half-written 99
  // could be read.
  auto lock = value.lock();
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error(), kPoisonedLock);
  auto later = value.with([](int& v) { return v; });
  ASSERT_FALSE(later);
  // The text is spelled out here because the check above compares only with the constant and would
  // miss a change of wording.
  EXPECT_EQ(later.error(), "poisoned lock: another task failed inside");
}

TEST(Guarded, ReleasedGuardIsNotPoisonedByALaterException) {
  Guarded<int> value(1);
  try {
    auto guard = value.lock();
    ASSERT_TRUE(guard);
    **guard = 2;
    // The section ends here, so unwinding from the throw destroys a guard that holds nothing, and
    // the 2 already written stays readable.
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
  // Unlike the runtime_error above, bad_alloc comes back as an error result and leaves the lock
  // usable for the next section.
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
      // ASSERT_TRUE inside the lambda ends only its own thread. A lost update would leave the sum
      // short of 4 * 10000.
      for (int i = 0; i < 10000; ++i) ASSERT_TRUE(counter.with([](int& v) { ++v; }));
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter.with([](int& v) { return v; }), 40000);
}

TEST(LockOrder, ALockIsTakenOnlyUnderLowerRanksAndReleasedInAnyOrder) {
  Guarded<int> library(0, LockRank{1}), field(0, LockRank{3}), other(0, LockRank{3}),
      last(0, LockRank{4});
  Guarded<int> unranked(0);
  {
    auto outer = library.lock();
    auto inner = field.lock();
    ASSERT_TRUE(outer && inner);
    // Rank 3 is already held through field, and an equal rank is refused just like a lower one.
    EXPECT_FALSE(lock_order::may_take(other.rank()));  // two field locks at once
    EXPECT_FALSE(lock_order::may_take(library.rank()));
    EXPECT_TRUE(lock_order::may_take(last.rank()));
    EXPECT_TRUE(lock_order::may_take(unranked.rank()));
    // The outer lock let go first: the inner one still bounds what may come.
    outer->release();
    EXPECT_FALSE(lock_order::may_take(LockRank{2}));
    inner->release();
    EXPECT_TRUE(lock_order::may_take(LockRank{2}));
  }
  // A poisoned lock that refused is not held.
  field.poison_for_test();
  EXPECT_FALSE(field.lock());
  EXPECT_TRUE(lock_order::may_take(LockRank{1}));
  // Each thread has its own: a lock held here does not bound another thread.
  auto held = last.lock();
  bool elsewhere = false;
  std::thread([&] { elsewhere = lock_order::may_take(LockRank{1}); }).join();
  EXPECT_TRUE(elsewhere);
}

TEST(LockOrder, TheStatesLocksFollowItsWrittenOrder) {
  AppState state;
  const auto ranked = [&](std::string_view name) { return state_lock(state, name).rank.value; };
  EXPECT_LT(ranked("library_lock"), ranked("recording_session"));
  EXPECT_LT(ranked("recording_session"), ranked("pending_recording"));
  EXPECT_LT(ranked("project_saves"), ranked("recording_records"));
  // With equal ranks, neither lock may be taken while the other is held.
  EXPECT_EQ(ranked("pending_selection"), ranked("preferences"));
}

TEST(LockOrderDeathTest, ABreachStopsTheProgramNamingBothRanks) {
  if (!lock_order::kChecked) GTEST_SKIP() << "built without BM_LOCK_ORDER_CHECKS";
  // The threadsafe style runs the test binary anew for the dying child, and the breach ends that
  // child, not this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Guarded<int> low(0, LockRank{1}), high(0, LockRank{3});
  EXPECT_DEATH(
      {
        auto outer = high.lock();
        auto inner = low.lock();
      },
      "lock order breach: a lock of rank 1 taken while one of rank 3 is held");
}

}  // namespace
}  // namespace bm
