#include "core/slices.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace bm {
namespace {

// One loop's items and how many have finished. Helpers hold it shared: one
// may come to a loop after its caller returned, finds no item left and
// touches nothing of the caller's.
struct Loop {
  const std::function<void(size_t)>* work = nullptr;
  size_t count = 0;
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::condition_variable all_done;
  size_t finished = 0;
  size_t target = 0;  // the items taken: `count` unless the caller's threw

  void take_items() {
    for (size_t i; (i = next.fetch_add(1)) < count;) {
      (*work)(i);
      finish_one();
    }
  }
  void finish_one() {
    std::lock_guard lock(mutex);
    if (++finished == target) all_done.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    all_done.wait(lock, [&] { return finished >= target; });
  }
};

class Helpers {
 public:
  explicit Helpers(unsigned count) {
    for (unsigned i = 0; i < count; ++i) std::thread([this] { serve(); }).detach();
    size_ = count;
  }
  unsigned size() const { return size_; }
  void offer(const std::shared_ptr<Loop>& loop, unsigned copies) {
    {
      std::lock_guard lock(mutex_);
      for (unsigned i = 0; i < copies; ++i) queue_.push_back(loop);
    }
    if (copies == 1)
      wake_.notify_one();
    else
      wake_.notify_all();
  }

 private:
  void serve() {
    for (;;) {
      std::shared_ptr<Loop> loop;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !queue_.empty(); });
        loop = std::move(queue_.front());
        queue_.pop_front();
      }
      loop->take_items();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Loop>> queue_;
  unsigned size_ = 0;
};

Helpers& helpers() {
  // Never destroyed: its threads wait on it until the process ends.
  static Helpers* kept = new Helpers(std::max(1u, std::thread::hardware_concurrency()) - 1);
  return *kept;
}

}  // namespace

void run_claimed(size_t count, unsigned threads, const std::function<void(size_t)>& work) {
  if (count == 0) return;
  const unsigned wanted = unsigned(std::min<size_t>(std::max(threads, 1u), count)) - 1;
  if (wanted == 0) {
    for (size_t i = 0; i < count; ++i) work(i);
    return;
  }
  auto loop = std::make_shared<Loop>();
  loop->work = &work;
  loop->count = count;
  loop->target = count;
  helpers().offer(loop, std::min(wanted, helpers().size()));
  try {
    loop->take_items();
  } catch (...) {
    // No item is taken from here on; those already taken still read the
    // caller's work, so they end before the exception leaves.
    const size_t taken = std::min(loop->next.exchange(count), count);
    {
      std::lock_guard lock(loop->mutex);
      ++loop->finished;
      loop->target = taken;
    }
    loop->wait();
    throw;
  }
  loop->wait();
}

}  // namespace bm
