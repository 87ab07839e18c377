#pragma once
// The UI thread's work queue: functions posted from any thread run on the GLib
// default main context in call order. The thread that builds the loop is the
// UI thread.
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <thread>

namespace bm::shell::gtk {

class UiLoop : public std::enable_shared_from_this<UiLoop> {
 public:
  UiLoop();
  ~UiLoop();
  UiLoop(const UiLoop&) = delete;
  UiLoop& operator=(const UiLoop&) = delete;

  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }
  // Stops the program when called on the wrong thread: GTK and WebKit touched
  // off the UI thread fail at random much later, and a wait for the UI thread
  // made on it never ends, so both are stopped where they happen.
  void require_ui_thread(std::source_location where = std::source_location::current()) const;
  void require_other_thread(std::source_location where = std::source_location::current()) const;
  // Always queues, also on the UI thread.
  void post(std::function<void()> fn);
  // Runs fn now on the UI thread, otherwise queues it.
  void run_or_post(std::function<void()> fn);
  // Runs fn on the UI thread and waits for its result; absent when the loop
  // stopped or the wait timed out. Only for callers that hold no lock the UI
  // thread could need (dialogs, clipboard reads, flush).
  template <class T>
  std::optional<T> call(std::function<T()> fn,
                        std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  // Drops queued work and refuses more: pending calls see "stopped".
  void stop();

 private:
  static int drain(void* self);
  std::thread::id ui_thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  unsigned source_ = 0;
  bool stopped_ = false;
};

template <class T>
std::optional<T> UiLoop::call(std::function<T()> fn,
                              std::optional<std::chrono::milliseconds> timeout) {
  if (on_ui_thread()) return fn();
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  post([promise, fn = std::move(fn)] { promise->set_value(fn()); });
  try {
    if (timeout && future.wait_for(*timeout) != std::future_status::ready) return std::nullopt;
    return future.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // dropped by stop()
  }
}

}  // namespace bm::shell::gtk
