#pragma once
// JSON values and the strict reader.
//
// Values are nlohmann::ordered_json, so objects keep the key order in which
// records write them. The reader is our own: it tells integers from floats,
// notices repeated keys and reports faults with their line and column, in the
// wording the program's messages use:
//   "invalid type: {unexpected}, expected {what}"
//   "invalid value: {unexpected}, expected {what}"
//   "missing field `{}`", "duplicate field `{}`", "unknown field `{}`, expected {}",
//   "unknown variant `{}`, expected {}", "invalid length {}, expected {}",
//   "trailing characters", each with " at line {} column {}" when read from text.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace bm {

using Json = nlohmann::ordered_json;

// Where a value ends in the text it was read from (1-based line and column,
// pointing at the value's last character, as the messages quote it).
struct JsonPos {
  uint32_t line = 0;
  uint32_t column = 0;
};

// A parsed document that remembers, for every object, whether a key repeated,
// and for every value its position. Typed readers walk it; plain users take
// `value`.
struct JsonNode;
struct JsonMember;

struct JsonNode {
  JsonNode() = default;
  JsonNode(JsonNode&&) = default;
  JsonNode& operator=(JsonNode&&) = default;
  // Nodes point into one shared value tree, so they move but never copy.
  JsonNode(const JsonNode&) = delete;
  JsonNode& operator=(const JsonNode&) = delete;

  // The value itself (last occurrence wins for repeated keys).
  const Json& value() const { return own ? *own : *shared; }

  JsonPos begin;                    // position of the value's first character
  JsonPos end;                      // position of the value's last character
  std::vector<JsonMember> members;  // objects: every member in text order, repeats included
  std::vector<JsonNode> items;      // arrays

  // Each value is held once: the document's root and the earlier value of a
  // repeated key in `own`, every other node points into its parent's value.
  const Json* shared = nullptr;
  std::unique_ptr<Json> own;
};

struct JsonMember {
  std::string key;
  JsonPos key_end;  // position after the key's closing quote and the blanks after it
  size_t slot = 0;  // the member's place in the object value
  JsonNode node;
};

// Reads exactly one JSON value surrounded by optional white space
// (blank, tab, CR, LF). Syntax errors read like "expected value at line 1 column 1",
// "EOF while parsing a value at line 1 column 0", "trailing characters at line 2 column 1".
Result<JsonNode> parse_json_document(std::string_view text);
// The same, keeping only the value.
Result<Json> parse_json(std::string_view text);
// The same, refusing a key repeated in any object with the typed readers' text
// "duplicate field `{}` at line {} column {}": a command's arguments keep no
// second value hidden behind the first.
Result<Json> parse_json_unique(std::string_view text);

namespace detail {
// For typed readers, which meet a value's own faults before what follows it: a
// whole value followed by other text comes back with the "trailing
// characters" fault beside it instead of failing.
struct JsonPrefix {
  JsonNode node;
  std::string trailing_fault;  // empty when nothing follows the value
};
Result<JsonPrefix> parse_json_prefix(std::string_view text);
}  // namespace detail

// Describes a value as the "unexpected" part of a type or value reason:
// `null`, `boolean `true``, `integer `-1``, `floating point `1.5``, `string "x"`,
// `map`, `sequence`.
std::string describe_unexpected(const Json& value);

std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);
std::string with_position(std::string message, JsonPos pos);

// Typed conversions of one value, failing with the reasons above. `expected`
// texts: "a string", "a boolean", "u8", "u32", "u64", "f64".
Result<std::string> json_to_string(const Json& value);
Result<bool> json_to_bool(const Json& value);
Result<uint8_t> json_to_u8(const Json& value);
Result<uint32_t> json_to_u32(const Json& value);
Result<uint64_t> json_to_u64(const Json& value);
Result<double> json_to_f64(const Json& value);  // integers too

// Compact writer: no white space between tokens; strings escaped for quotation
// mark, backslash and control characters, everything else UTF-8 (malformed
// UTF-8 written as U+FFFD); floats as the shortest text that reads back the
// same, whole ones with ".0"; non-finite floats as null.
std::string write_json(const Json& value);
// The same, appended to `out`; and one string written as a JSON string.
void append_json(std::string& out, const Json& value);
void append_json_string(std::string& out, std::string_view text);
// Indented by two spaces, no final line feed.
std::string write_json_pretty(const Json& value);

}  // namespace bm
