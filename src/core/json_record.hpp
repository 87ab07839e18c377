#pragma once
// Reading plain records from JSON with the rules every record of the program
// shares: an object with the keys in any order, or an array with the values in
// field order. Read from text, every fault names its line and column.
//
//   const RecordFields<CaptureRecord> fields = {
//       {"id", field_reader(&CaptureRecord::id), kRequired}, ...};
//   auto record = read_record_text<CaptureRecord>(text, "struct CaptureRecord", fields);
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace bm {

// One value being read: a node of a parsed text (faults get positions) or a
// decoded value such as a command argument (faults get none).
class JsonIn {
 public:
  JsonIn(const JsonNode& node) : value_(&node.value()), node_(&node) {}  // NOLINT: implicit
  JsonIn(const Json& value) : value_(&value) {}                          // NOLINT: implicit

  const Json& value() const { return *value_; }
  const JsonNode* node() const { return node_; }
  JsonIn item(size_t index) const;  // of an array

  // A fault in this value, placed where the reader stops: at its last
  // character, or just before a map or sequence, which it does not enter.
  std::string fault(std::string message) const;
  // A fault seen only after the whole value was read (a missing field, too few
  // elements): at its last character.
  std::string fault_at_end(std::string message) const;

 private:
  const Json* value_;
  const JsonNode* node_ = nullptr;
};

// One value of a field, with the reasons of json_to_*. null reads as an
// absent optional.
Status read_value(const JsonIn& in, std::string& out);
Status read_value(const JsonIn& in, bool& out);
Status read_value(const JsonIn& in, uint8_t& out);
Status read_value(const JsonIn& in, uint32_t& out);
Status read_value(const JsonIn& in, uint64_t& out);
Status read_value(const JsonIn& in, double& out);
template <class V>
Status read_value(const JsonIn& in, std::optional<V>& out) {
  if (in.value().is_null()) {
    out.reset();
    return {};
  }
  V inner{};
  if (auto ok = read_value(in, inner); !ok) return ok;
  out = std::move(inner);
  return {};
}

// kOptional: a missing key (or array element) keeps the value the record
// started with. kRequired: "missing field `{key}`" / "invalid length ...".
enum Presence : bool { kOptional = false, kRequired = true };

template <class T>
struct RecordField {
  std::string_view key;
  std::function<Status(const JsonIn&, T&)> read;
  Presence presence = kOptional;
};
// In declaration order, which is also the order of the array form.
template <class T>
using RecordFields = std::vector<RecordField<T>>;

template <class T, class V>
std::function<Status(const JsonIn&, T&)> field_reader(V T::*member) {
  return [member](const JsonIn& in, T& record) { return read_value(in, record.*member); };
}

struct RecordOptions {
  // Reject keys that are not fields ("unknown field `x`, expected one of ...");
  // otherwise they are skipped with their values.
  bool deny_unknown = false;
};

namespace detail {
struct FieldInfo {
  std::string_view key;
  Presence presence;
};
Status read_fields(const JsonIn& in, std::string_view expected, std::span<const FieldInfo> fields,
                   RecordOptions options,
                   const std::function<Status(size_t, const JsonIn&)>& read_field);
}  // namespace detail

// `expected` names the record in messages: "struct Preferences". From an
// object, text keys are visited in text order (a repeated field fails with
// "duplicate field `x`") and decoded keys in byte order; from an array, the
// elements in field order. Anything else: "invalid type: ..., expected {expected}".
template <class T>
Result<T> read_record(const JsonIn& in, std::string_view expected, const RecordFields<T>& fields,
                      RecordOptions options = {}, T record = T{}) {
  std::vector<detail::FieldInfo> info;
  info.reserve(fields.size());
  for (const auto& field : fields) info.push_back({field.key, field.presence});
  auto ok = detail::read_fields(in, expected, info, options, [&](size_t index, const JsonIn& v) {
    return fields[index].read(v, record);
  });
  if (!ok) return fail(ok.error());
  return record;
}

// The whole text must be one record. A fault of the record itself is reported
// before anything that follows it ("trailing characters").
template <class T>
Result<T> read_record_text(std::string_view text, std::string_view expected,
                           const RecordFields<T>& fields, RecordOptions options = {},
                           T record = T{}) {
  auto doc = detail::parse_json_prefix(text);
  if (!doc) return fail(doc.error());
  auto result = read_record<T>(doc->node, expected, fields, options, std::move(record));
  if (result && !doc->trailing_fault.empty()) return fail(doc->trailing_fault);
  return result;
}

template <class T>
Result<T> read_record_value(const Json& value, std::string_view expected,
                            const RecordFields<T>& fields, RecordOptions options = {},
                            T record = T{}) {
  return read_record<T>(JsonIn(value), expected, fields, options, std::move(record));
}

// "unknown variant `x`, expected `a` or `b`" for text that names no choice.
std::string unknown_variant(std::string_view variant, std::span<const std::string_view> expected);

}  // namespace bm
