#pragma once
// The task runtime (Asio thread pool running C++20 coroutines, steady timers)
// and the blocking pool that runs file, image, dialog and clipboard jobs.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "core/result.hpp"

namespace bm::shell {

template <class T>
using Task = asio::awaitable<T>;

namespace detail {
template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<std::expected<T, std::string>> : std::true_type {};

// The text of a failed job, numbered like the runtime numbers its tasks.
std::string panic_text(uint64_t task_id, std::exception_ptr error);
// Process-wide task numbers, starting at 1.
uint64_t next_task_id();
}  // namespace detail

class Runtime {
 public:
  Runtime(unsigned workers, unsigned blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::thread_pool::executor_type executor() { return workers_.get_executor(); }
  asio::thread_pool::executor_type blocking_executor() { return blocking_.get_executor(); }

  // Starts a task on the runtime; nobody awaits it. An exception that leaves
  // it ends only that task.
  template <class F>
  void spawn(F&& make_task) {
    asio::co_spawn(executor(), std::forward<F>(make_task), asio::detached);
  }

  // Runs job() as one job on the blocking pool and resumes the caller with its
  // result. A job returning Result<T> gives Result<T>; one returning T gives
  // Result<T>. A job that throws gives "task {n} panicked with message {..}".
  //
  // Name the job before awaiting it:
  //   auto job = [id] { ... };
  //   auto result = co_await app.runtime.run_blocking(std::move(job));
  // g++ 12 destroys a capturing lambda temporary twice when the temporary
  // stands inside a co_await expression.
  template <class F, class R = std::invoke_result_t<std::decay_t<F>&>>
  auto run_blocking(F&& job)
      -> Task<std::conditional_t<detail::IsResult<R>::value, R,
                                 Result<std::conditional_t<std::is_void_v<R>, std::monostate, R>>>>;

  // Waits on the runtime.
  Task<void> sleep_for(std::chrono::milliseconds duration);

  // Stops both pools, abandoning work not yet done, and joins their threads.
  void shutdown();

 private:
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

namespace detail {
// Owns the job (moved to the heap by run_blocking) until it has run on the
// pool; the coroutine takes a plain pointer so nothing of the caller's
// expression is copied into its frame.
template <class Out, class F>
Task<Out> run_job(asio::thread_pool::executor_type pool, uint64_t id, F* job_ptr) {
  std::unique_ptr<F> job(job_ptr);
  std::exception_ptr error;
  Out out = co_await asio::co_spawn(
      pool,
      [&]() -> Task<Out> {
        try {
          using R = std::invoke_result_t<F>;
          if constexpr (IsResult<R>::value) {
            co_return (*job)();
          } else if constexpr (std::is_void_v<R>) {
            (*job)();
            co_return Out(std::monostate{});
          } else {
            co_return Out((*job)());
          }
        } catch (...) {
          error = std::current_exception();
        }
        co_return Out(std::unexpected(std::string()));
      },
      asio::use_awaitable);
  if (error) co_return Out(std::unexpected(panic_text(id, error)));
  co_return out;
}
}  // namespace detail

template <class F, class R>
auto Runtime::run_blocking(F&& job)
    -> Task<std::conditional_t<detail::IsResult<R>::value, R,
                               Result<std::conditional_t<std::is_void_v<R>, std::monostate, R>>>> {
  using Out = std::conditional_t<detail::IsResult<R>::value, R,
                                 Result<std::conditional_t<std::is_void_v<R>, std::monostate, R>>>;
  return detail::run_job<Out>(blocking_executor(), detail::next_task_id(),
                              new std::decay_t<F>(std::forward<F>(job)));
}

}  // namespace bm::shell
