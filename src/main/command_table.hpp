#pragma once
// The command table: each row names a command, its arguments (key and kind,
// read in row order, the first failure answering the call), whether it runs
// on the UI thread (sync) or as a task on the runtime (async), and its body.
//
//   sync_command("dismiss_preview", dismiss_preview, arg<args::String>("id"))
//
// A body takes (const App&, const CallContext&, argument values...) and
// returns Result<T>, Status, or for async rows Task<Result<T>> / Task<Status>.
// T is written as JSON; shell::Bytes answers raw bytes (shell::CommandBody
// either, as the call asks); a failure is the
// message string, or a JSON value for error types that convert to one.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "app/app.hpp"
#include "main/arguments.hpp"
#include "shell/command.hpp"
#include "shell/runtime.hpp"

namespace bm {

struct CallContext {
  std::string window_label;  // the calling window
  uint64_t sequence = 0;     // the request's place in arrival order (0: unknown)
  // Raw bytes the page sent beside the arguments; null when none came. The
  // body may move them out.
  std::shared_ptr<shell::Bytes> data;
};

enum class RunMode { Sync, Async };

struct ArgSpec {
  std::string_view key;
  ArgumentKind kind;
};

template <class K>
struct Arg {
  std::string_view key;
};
template <class K>
constexpr Arg<K> arg(std::string_view key) {
  return {key};
}

struct CommandSpec {
  std::string_view name;
  RunMode mode;
  std::vector<ArgSpec> args;
  // Reads the arguments and runs the body; sync rows answer before returning.
  std::function<void(const App&, shell::CommandRequest)> run;
};

namespace detail {

template <class T>
struct IsExpected : std::false_type {};
template <class T, class E>
struct IsExpected<std::expected<T, E>> : std::true_type {};

template <class V>
Json to_json_value(V&& value) {
  if constexpr (std::is_same_v<std::remove_cvref_t<V>, Json>)
    return std::forward<V>(value);
  else
    return Json(std::forward<V>(value));
}

template <class R>
shell::CommandAnswer to_answer(R&& result) {
  using Plain = std::remove_cvref_t<R>;
  static_assert(IsExpected<Plain>::value, "command bodies return Result<T> or Status");
  using T = typename Plain::value_type;
  if (!result) {
    if constexpr (std::is_same_v<typename Plain::error_type, std::string>)
      return shell::CommandAnswer::failure(Json(result.error()));
    else
      return shell::CommandAnswer::failure(to_json_value(result.error()));
  }
  if constexpr (std::is_void_v<T>)
    return shell::CommandAnswer::json(nullptr);
  else if constexpr (std::is_same_v<T, shell::Bytes>)
    return shell::CommandAnswer::raw(std::move(*result));
  else if constexpr (std::is_same_v<T, shell::CommandBody>)
    return std::holds_alternative<shell::Bytes>(*result)
               ? shell::CommandAnswer::raw(std::get<shell::Bytes>(std::move(*result)))
               : shell::CommandAnswer::json(std::get<Json>(std::move(*result)));
  else if constexpr (std::is_same_v<T, std::monostate>)
    return shell::CommandAnswer::json(nullptr);
  else
    return shell::CommandAnswer::json(to_json_value(std::move(*result)));
}

// Reads each argument in order (JSON values are moved out of the request);
// after the first failure the rest are skipped.
template <class... K>
Result<std::tuple<typename K::type...>> read_args(shell::CommandRequest& request,
                                                  std::string_view command,
                                                  const Arg<K>&... specs) {
  std::optional<std::string> error;
  [[maybe_unused]] auto read = [&]<class One>(const Arg<One>& spec) -> typename One::type {
    if (error) return {};
    auto value = One::read(request, command, spec.key);
    if (!value) {
      error = std::move(value.error());
      return {};
    }
    return std::move(*value);
  };
  // Braced initialisation evaluates left to right.
  std::tuple<typename K::type...> values{read(specs)...};
  if (error) return fail(std::move(*error));
  return values;
}

std::string panic_text(std::exception_ptr error);

}  // namespace detail

template <class Body, class... K>
CommandSpec sync_command(std::string_view name, Body body, Arg<K>... specs) {
  CommandSpec spec{name, RunMode::Sync, {ArgSpec{specs.key, K::kind}...}, {}};
  spec.run = [name, body, specs...](const App& app, shell::CommandRequest request) {
    auto values = detail::read_args(request, name, specs...);
    if (!values) {
      request.reply.answer(shell::CommandAnswer::failure(values.error()));
      return;
    }
    const CallContext context{request.window_label, request.sequence, request.data};
    try {
      request.reply.answer(detail::to_answer(std::apply(
          [&](auto&&... v) { return body(app, context, std::move(v)...); }, std::move(*values))));
    } catch (...) {
      request.reply.answer(
          shell::CommandAnswer::failure(detail::panic_text(std::current_exception())));
    }
  };
  return spec;
}

template <class Body, class... K>
CommandSpec async_command(std::string_view name, Body body, Arg<K>... specs) {
  CommandSpec spec{name, RunMode::Async, {ArgSpec{specs.key, K::kind}...}, {}};
  spec.run = [name, body, specs...](const App& app, shell::CommandRequest request) {
    app.runtime.spawn([app, name, body, specs...,
                       request = std::move(request)]() mutable -> shell::Task<void> {
      auto values = detail::read_args(request, name, specs...);
      if (!values) {
        request.reply.answer(shell::CommandAnswer::failure(values.error()));
        co_return;
      }
      const CallContext context{request.window_label, request.sequence, request.data};
      std::exception_ptr error;
      try {
        auto result = co_await std::apply(
            [&](auto&&... v) { return body(app, context, std::move(v)...); }, std::move(*values));
        request.reply.answer(detail::to_answer(std::move(result)));
      } catch (...) {
        error = std::current_exception();
      }
      if (error) request.reply.answer(shell::CommandAnswer::failure(detail::panic_text(error)));
    });
  };
  return spec;
}

// Every command the pages may call.
std::span<const CommandSpec> command_table();
const CommandSpec* find_command(std::string_view name);
const CommandSpec* find_command(std::span<const CommandSpec> table, std::string_view name);
// Runs the row named by the request; false, unanswered, for an unknown name.
bool dispatch(std::span<const CommandSpec> table, const App& app, shell::CommandRequest request);

// The application's only command handler: answers every known name (sync
// rows before returning, async rows later from their task) and returns false,
// unanswered, for any other name.
bool invoke_handler(const App& app, shell::CommandRequest request);

}  // namespace bm
