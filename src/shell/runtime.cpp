#include "shell/runtime.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace bm::shell {

namespace detail {

namespace {
// The panic message is quoted the way a debugger prints a string. (Not `quoted`: with
// <iomanip> included, a std::string argument would find std::quoted instead.)
std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += static_cast<char>(c);
    }
  }
  return out + "\"";
}
}  // namespace

std::string panic_text(uint64_t task_id, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return fmt::format("task {} panicked with message {}", task_id, quoted_text(e.what()));
  } catch (const std::string& s) {
    return fmt::format("task {} panicked with message {}", task_id, quoted_text(s));
  } catch (const char* s) {
    return fmt::format("task {} panicked with message {}", task_id, quoted_text(s));
  } catch (...) {
    return fmt::format("task {} panicked", task_id);
  }
}

uint64_t next_task_id() {
  static std::atomic<uint64_t> ids{0};
  return ++ids;
}

}  // namespace detail

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : workers_(workers), blocking_(blocking_threads) {}

Runtime::~Runtime() {
  shutdown();
}

Task<void> Runtime::sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

void Runtime::shutdown() {
  // Quitting does not wait for timers or tasks still under way.
  workers_.stop();
  blocking_.stop();
  workers_.join();
  blocking_.join();
}

}  // namespace bm::shell
