#pragma once
// Guarded<T>: a mutex that owns its value. When an exception leaves a guarded
// section the lock becomes poisoned, and every later lock fails with
// kPoisonedLock: state half-changed by a failed task is never seen again.
#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

#include "core/lock_order.hpp"
#include "core/result.hpp"

namespace bm {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";
inline constexpr const char* kOutOfMemory = "Out of memory";

template <class T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() { release(); }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

    // Releases early; a section that is unwinding poisons the lock on the way out.
    void release() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
      if constexpr (lock_order::kChecked) lock_order::released(owner_->rank_);
      owner_->mutex_.unlock();
      owner_ = nullptr;
    }

   private:
    friend class Guarded;
    explicit Guard(Guarded* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  // A lock with its place in the order locks are taken in (lock_order.hpp).
  explicit Guarded(LockRank rank) : rank_(rank) {}
  Guarded(T value, LockRank rank) : rank_(rank), value_(std::move(value)) {}

  Result<Guard> lock() {
    // Checked before waiting: a breach is reported, not a deadlock met.
    if constexpr (lock_order::kChecked)
      if (!lock_order::may_take(rank_)) lock_order::breach(rank_);
    mutex_.lock();
    if (poisoned_) {
      mutex_.unlock();
      return fail(kPoisonedLock);
    }
    if constexpr (lock_order::kChecked) lock_order::taken(rank_);
    return Guard(this);
  }

  // Runs fn(value) under the lock; an exception thrown by fn poisons the lock.
  template <class F>
  auto with(F&& fn) -> Result<std::invoke_result_t<F, T&>> {
    auto guard = lock();
    if (!guard) return fail(guard.error());
    if constexpr (std::is_void_v<std::invoke_result_t<F, T&>>) {
      fn(**guard);
      return {};
    } else {
      return fn(**guard);
    }
  }

  bool poisoned() const { return poisoned_; }
  LockRank rank() const { return rank_; }
  // Test hook: the state a failed task leaves behind.
  void poison_for_test() {
    std::lock_guard hold(mutex_);
    poisoned_ = true;
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  LockRank rank_{};
  T value_{};
};

// A lock that guards no value (library_lock).
struct Unit {};
using GuardedLock = Guarded<Unit>;

// Runs fn() under a lock that guards no value. Running out of memory inside is
// an ordinary failure that leaves the lock usable: without a value there is no
// half-changed state for poisoning to hide.
template <class F>
auto with_lock(GuardedLock& lock, F&& fn) -> std::invoke_result_t<F&> {
  auto guard = lock.lock();
  if (!guard) return fail(guard.error());
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return fail(kOutOfMemory);
  }
}

}  // namespace bm
