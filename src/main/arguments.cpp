/*
 * Finds named arguments in a page call and holds the readers for raw JSON and for arguments that
 * bytes sent beside the call may replace. All of them go through find_argument, which separates a
 * failed lookup, a missing key and a value that is present. The JSON readers move the value out of
 * the request, so a key should be read only once.
 */
#include "main/arguments.hpp"

#include <fmt/format.h>

namespace bm {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// A null pointer means the key is missing; a JSON null gives a valid pointer to a null value. The
// pointer refers into request.body, so it must not outlive the request or a change to its body.
Result<const Json*> find_argument(const shell::CommandRequest& request, std::string_view command,
                                  std::string_view key) {
  if (std::holds_alternative<shell::Bytes>(request.body)) {
    return fail(invalid_args(
        key, command,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    command, key)));
  }
  const Json& body = std::get<Json>(request.body);
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  if (it == body.end()) return nullptr;
  return &*it;
}

namespace args {

namespace {

// The value under `key` in a request the reader may take it from.
Result<Json*> argument_to_take(shell::CommandRequest& request, std::string_view command,
                               std::string_view key) {
  auto found = find_argument(request, command, key);
  if (!found) return fail(found.error());
  return const_cast<Json*>(*found);  // the request is ours to change
}

}  // namespace

Result<Json> AnyJson::read(shell::CommandRequest& request, std::string_view command,
                           std::string_view key) {
  auto found = argument_to_take(request, command, key);
  if (!found) return fail(found.error());
  // Present-but-null is a value here; only a missing key fails.
  if (*found == nullptr)
    return fail(invalid_args(key, command,
                             fmt::format("command {} missing required key {}", command, key)));
  return std::move(**found);
}

Result<std::optional<Json>> OptJson::read(shell::CommandRequest& request, std::string_view command,
                                          std::string_view key) {
  auto found = argument_to_take(request, command, key);
  if (!found) return fail(found.error());
  if (*found == nullptr || (*found)->is_null()) return std::optional<Json>{};
  return std::optional<Json>(std::move(**found));
}

Result<std::optional<Json>> JsonUnlessData::read(shell::CommandRequest& request,
                                                 std::string_view command, std::string_view key) {
  // AnyJson keeps null as a value, so without bytes a null argument comes back as a filled
  // optional holding null, whereas OptJson would return an empty one.
  if (!request.data) return AnyJson::read(request, command, key);
  auto found = find_argument(request, command, key);
  if (!found) return fail(found.error());
  // This tests for the key, not its content, so even an explicit null beside bytes is refused.
  if (*found != nullptr)
    return fail(invalid_args(key, command, "given both as a value and as the bytes beside it"));
  return std::optional<Json>{};
}

Result<std::optional<std::string>> StringUnlessData::read(const shell::CommandRequest& request,
                                                          std::string_view command,
                                                          std::string_view key) {
  // Unlike JsonUnlessData, a string given together with bytes is accepted and passed on; only its
  // absence becomes allowed.
  if (request.data) return OptString::read(request, command, key);
  auto value = String::read(request, command, key);
  if (!value) return fail(value.error());
  return std::optional<std::string>(std::move(*value));
}

}  // namespace args
}  // namespace bm
