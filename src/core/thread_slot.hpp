#pragma once
// ThreadSlot: one thread kept joinable, so the process can wait for it before
// it tears down what the thread still uses. Starting a new one joins the old
// first.
#include <functional>
#include <mutex>
#include <thread>

namespace bm {

class ThreadSlot {
 public:
  ThreadSlot() = default;
  ThreadSlot(const ThreadSlot&) = delete;
  ThreadSlot& operator=(const ThreadSlot&) = delete;
  ~ThreadSlot() { join(); }
  using Maker = std::function<std::thread(std::function<void()>)>;
  // Throws std::system_error when no thread can be made; `make` stands in for
  // std::thread's constructor when set.
  void start(std::function<void()> body, const Maker& make = {}) {
    std::lock_guard hold(mutex_);
    if (thread_.joinable()) thread_.join();
    thread_ = make ? make(std::move(body)) : std::thread(std::move(body));
  }
  void join() {
    std::lock_guard hold(mutex_);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

 private:
  std::mutex mutex_;
  std::thread thread_;
};

}  // namespace bm
