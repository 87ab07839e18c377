#pragma once
// A whole back end on the in-memory shell and screen, for tests that need the
// application handle.
#include <chrono>
#include <future>
#include <memory>

#include "app/app.hpp"
#include "shell/fake/fake_shell.hpp"
#include "shell/runtime.hpp"

namespace bm::testing {

// Collects the one answer of a page call.
struct AnswerCatcher {
  std::shared_ptr<std::promise<shell::CommandAnswer>> promise =
      std::make_shared<std::promise<shell::CommandAnswer>>();
  std::shared_future<shell::CommandAnswer> future = promise->get_future().share();

  shell::Reply reply() const {
    auto p = promise;
    return shell::Reply([p](shell::CommandAnswer a) { p->set_value(std::move(a)); });
  }
  shell::CommandAnswer wait() const {
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
      throw std::runtime_error("no answer within 10 s");
    return future.get();
  }
};

}  // namespace bm::testing
