// The task runtime's blocking jobs and the in-memory shell's UI loop.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "shell/fake/fake_shell.hpp"
#include "shell/runtime.hpp"

namespace bm::shell {
namespace {

// Blocks the calling thread until the task has put its value in the promise, so call it from
// outside the runtime: on a runtime thread, get() would hold that thread up. Only a value comes
// back; an exception from make() is not passed to the promise.
template <class T>
T run_task(Runtime& runtime, std::function<Task<T>()> make) {
  std::promise<T> done;
  runtime.spawn([&]() -> Task<void> { done.set_value(co_await make()); });
  return done.get_future().get();
}

// The task and the job each note their thread, and the test reads both ids only after run_task has
// returned, so the future orders the writes before the reads.
TEST(Runtime, BlockingJobsRunOffTheRuntimeAndReturnTheirResult) {
  Runtime runtime(1, 1);
  std::thread::id job_thread, task_thread;
  auto out = run_task<Result<int>>(runtime, [&]() -> Task<Result<int>> {
    task_thread = std::this_thread::get_id();
    auto job = [&] {
      job_thread = std::this_thread::get_id();
      return 42;
    };
    co_return co_await runtime.run_blocking(std::move(job));
  });
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, 42);
  EXPECT_NE(job_thread, task_thread);

  // A job that already returns a result is not wrapped twice.
  auto failed = run_task<Result<int>>(runtime, [&]() -> Task<Result<int>> {
    auto job = []() -> Result<int> { return fail("no disk"); };
    co_return co_await runtime.run_blocking(std::move(job));
  });
  // Wrapped twice, the outer result would be a success with the error hidden inside it.
  EXPECT_EQ(failed.error(), "no disk");
}

// Both jobs throw the same text, so the two errors can differ only in the part before it, where
// the number stands.
TEST(Runtime, AThrowingJobBecomesAPanicTextWithItsTaskNumber) {
  Runtime runtime(1, 1);
  auto first = run_task<Result<int>>(runtime, [&]() -> Task<Result<int>> {
    auto job = []() -> int { throw std::runtime_error("boom"); };
    co_return co_await runtime.run_blocking(std::move(job));
  });
  auto second = run_task<Result<int>>(runtime, [&]() -> Task<Result<int>> {
    auto job = []() -> int { throw std::runtime_error("boom"); };
    co_return co_await runtime.run_blocking(std::move(job));
  });
  ASSERT_FALSE(first);
  ASSERT_FALSE(second);
  EXPECT_TRUE(first.error().ends_with(" panicked with message \"boom\"")) << first.error();
  EXPECT_NE(first.error(), second.error()) << "each job has its own number";
}

TEST(Runtime, SleepWaitsOnATimer) {
  Runtime runtime(1, 1);
  const auto start = std::chrono::steady_clock::now();
  run_task<int>(runtime, [&]() -> Task<int> {
    co_await runtime.sleep_for(std::chrono::milliseconds(20));
    co_return 0;
  });
  // Only a lower bound is checked, since a busy machine may wake the task late.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST(FakeShell, PostedWorkRunsInOrderOnTheUiThread) {
  FakeShell shell;
  shell.start_ui_thread();
  // A plain vector is enough because the posted work alone fills it, one piece at a time, and it
  // is read after drain().
  std::vector<int> order;
  std::atomic<bool> all_on_ui{true};
  for (int i = 0; i < 100; ++i)
    shell.post([&, i] {
      order.push_back(i);
      if (!shell.on_ui_thread()) all_on_ui = false;
    });
  shell.drain();
  ASSERT_EQ(order.size(), 100u);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_TRUE(all_on_ui);
}

TEST(FakeShell, UnknownCommandsAreAnsweredNotFound) {
  FakeShell shell;
  shell.start_ui_thread();
  // Returning false says the command was not taken, and the shell then answers through the Reply
  // itself.
  shell.set_command_handler([](CommandRequest) { return false; });
  std::promise<CommandAnswer> answer;
  shell.deliver_command({"list_Captures", Json::object(), "main",
                         Reply([&](CommandAnswer a) { answer.set_value(std::move(a)); })});
  auto got = answer.get_future().get();
  EXPECT_EQ(got.kind, CommandAnswer::Kind::Failure);
  EXPECT_EQ(got.value, Json("Command list_Captures not found"));
}

TEST(FakeShell, WindowModelAndInjectedFailures) {
  FakeShell shell;
  WindowOptions main;
  main.label = "main";
  ASSERT_TRUE(shell.create(main));
  EXPECT_FALSE(shell.create(main)) << "labels are unique";
  EXPECT_FALSE(shell.state("main")->visible);
  ASSERT_TRUE(shell.show("main"));
  EXPECT_TRUE(shell.state("main")->visible);
  // The failure is set for one operation on one label, and its text comes back as the error.
  shell.inject_failure("hide", "cannot hide", "main");
  EXPECT_EQ(shell.hide("main").error(), "cannot hide");
  EXPECT_FALSE(shell.show("nope"));
}

TEST(Reply, AnswersOnlyOnce) {
  int answers = 0;
  Reply reply([&](CommandAnswer) { ++answers; });
  // Copies share the answered state, so the first answer through either one uses up both and the 2
  // is dropped.
  Reply copy = reply;
  reply.answer(CommandAnswer::json(1));
  copy.answer(CommandAnswer::json(2));
  EXPECT_EQ(answers, 1);
}

}  // namespace
}  // namespace bm::shell
