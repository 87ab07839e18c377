#pragma once
// Reading the named arguments of a page call. Each kind reads one key of the
// argument object; every failure is wrapped as
//   "invalid args `{key}` for command `{command}`: {reason}".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/command.hpp"

namespace bm {

enum class ArgumentKind {
  RequiredString,
  OptionalString,
  RequiredU32,
  OptionalU32,
  RequiredBool,
  OptionalBool,
  RequiredU8,
  OptionalU8,
  RequiredJson,
  OptionalJson,
  JsonOrData,
  StringOrData,
  RequiredObject,
};

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// The raw lookup shared by every kind: the value under `key`, absent when the
// body is not an object or lacks the key; a raw-bytes body fails.
Result<const Json*> find_argument(const shell::CommandRequest& request, std::string_view command,
                                  std::string_view key);

namespace args {

// One tag type per kind: `type` is what the body receives, `read` converts.
template <class T, ArgumentKind K, Result<T> (*Convert)(const Json&)>
struct Required {
  using type = T;
  static constexpr ArgumentKind kind = K;
  static Result<T> read(const shell::CommandRequest& request, std::string_view command,
                        std::string_view key) {
    auto found = find_argument(request, command, key);
    if (!found) return fail(found.error());
    if (*found == nullptr)
      return fail(invalid_args(
          key, command,
          "command " + std::string(command) + " missing required key " + std::string(key)));
    auto value = Convert(**found);
    if (!value) return fail(invalid_args(key, command, value.error()));
    return value;
  }
};

template <class T, ArgumentKind K, Result<T> (*Convert)(const Json&)>
struct Optional {
  using type = std::optional<T>;
  static constexpr ArgumentKind kind = K;
  static Result<type> read(const shell::CommandRequest& request, std::string_view command,
                           std::string_view key) {
    auto found = find_argument(request, command, key);
    if (!found) return fail(found.error());
    if (*found == nullptr || (*found)->is_null()) return type{};
    auto value = Convert(**found);
    if (!value) return fail(invalid_args(key, command, value.error()));
    return type(std::move(*value));
  }
};

using String = Required<std::string, ArgumentKind::RequiredString, json_to_string>;
using OptString = Optional<std::string, ArgumentKind::OptionalString, json_to_string>;
using U32 = Required<uint32_t, ArgumentKind::RequiredU32, json_to_u32>;
using OptU32 = Optional<uint32_t, ArgumentKind::OptionalU32, json_to_u32>;
using Bool = Required<bool, ArgumentKind::RequiredBool, json_to_bool>;
using OptBool = Optional<bool, ArgumentKind::OptionalBool, json_to_bool>;
using U8 = Required<uint8_t, ArgumentKind::RequiredU8, json_to_u8>;
using OptU8 = Optional<uint8_t, ArgumentKind::OptionalU8, json_to_u8>;

// Any JSON value, null included; only a missing key fails. The value is moved
// out of the request, not copied: a project is a tree of a hundred thousand
// values.
struct AnyJson {
  using type = Json;
  static constexpr ArgumentKind kind = ArgumentKind::RequiredJson;
  static Result<Json> read(shell::CommandRequest& request, std::string_view command,
                           std::string_view key);
};

// The same, null or missing read as absent.
struct OptJson {
  using type = std::optional<Json>;
  static constexpr ArgumentKind kind = ArgumentKind::OptionalJson;
  static Result<type> read(shell::CommandRequest& request, std::string_view command,
                           std::string_view key);
};

// Any JSON value as AnyJson reads it; or, when raw bytes came beside the
// arguments, absent, the bytes standing for it (a value given as well fails).
struct JsonUnlessData {
  using type = std::optional<Json>;
  static constexpr ArgumentKind kind = ArgumentKind::JsonOrData;
  static Result<type> read(shell::CommandRequest& request, std::string_view command,
                           std::string_view key);
};

// A string as String reads it; or, when raw bytes came beside the arguments
// (which then stand for it), optional as OptString reads it.
struct StringUnlessData {
  using type = std::optional<std::string>;
  static constexpr ArgumentKind kind = ArgumentKind::StringOrData;
  static Result<type> read(const shell::CommandRequest& request, std::string_view command,
                           std::string_view key);
};

// A typed object read by the type's own reader (Preferences, Options, ...).
template <class T, Result<T> (*Reader)(const Json&)>
using Object = Required<T, ArgumentKind::RequiredObject, Reader>;

}  // namespace args
}  // namespace bm
