/*
 * Fills a record from a JSON object or array and words the faults met on the way. read_fields
 * chooses by the value's shape: read_members looks each key up in the field table, read_elements
 * walks the table by position, and both pass the field's index and value to the caller's
 * read_field. For fields made with field_reader that ends in a read_value overload. JsonIn carries
 * the parsed node along, which gives a fault its line and column. The first fault ends the read.
 */
#include "core/json_record.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace bm {

namespace {

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names) {
  // An empty list would come out as a bare "one of ", so both callers answer that case before they
  // get here.
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) out += fmt::format("{}`{}`", i ? ", " : "", names[i]);
  return out;
}

std::string unknown_field(std::string_view key, std::span<const detail::FieldInfo> fields) {
  if (fields.empty()) return fmt::format("unknown field `{}`, there are no fields", key);
  std::vector<std::string_view> names;
  for (const auto& field : fields) names.push_back(field.key);
  return fmt::format("unknown field `{}`, expected {}", key, one_of(names));
}

Status read_members(const JsonIn& in, std::span<const detail::FieldInfo> fields,
                    RecordOptions options,
                    const std::function<Status(size_t, const JsonIn&)>& read_field) {
  // One flag per field, by table index: it catches a repeated key during the visit and a missing
  // one after it.
  std::vector<bool> seen(fields.size(), false);
  // key_end is null for a decoded value, whose faults carry no position.
  const auto visit = [&](std::string_view key, const JsonPos* key_end, const JsonIn& value) {
    const auto at_key = [&](std::string message) {
      return key_end ? with_position(std::move(message), *key_end) : message;
    };
    const auto found = std::ranges::find(fields, key, &detail::FieldInfo::key);
    if (found == fields.end()) {
      // A skipped key sets no flag and its value is not looked at, so repeating it is no fault
      // here.
      if (options.deny_unknown) return Status(fail(at_key(unknown_field(key, fields))));
      return Status();
    }
    const size_t index = size_t(found - fields.begin());
    // Tested before the value is read, so a repeated key is reported even when its second value
    // has the wrong type too.
    if (seen[index]) return Status(fail(at_key(fmt::format("duplicate field `{}`", key))));
    seen[index] = true;
    return read_field(index, value);
  };

  if (const JsonNode* node = in.node()) {
    for (const auto& member : node->members)
      if (auto ok = visit(member.key, &member.key_end, member.node); !ok) return ok;
  } else {
    // A decoded object is visited in the byte order of its keys, the order in
    // which the program's decoded objects keep them.
    std::vector<std::pair<std::string_view, const Json*>> members;
    for (const auto& [key, value] : in.value().items()) members.emplace_back(key, &value);
    std::ranges::sort(members, {}, &std::pair<std::string_view, const Json*>::first);
    for (const auto& [key, value] : members)
      if (auto ok = visit(key, nullptr, *value); !ok) return ok;
  }

  // Absence is known only once the members are all visited. With several required fields missing,
  // the first in table order is named.
  for (size_t i = 0; i < fields.size(); ++i)
    if (!seen[i] && fields[i].presence == kRequired)
      return fail(in.fault_at_end(fmt::format("missing field `{}`", fields[i].key)));
  return {};
}

Status read_elements(const JsonIn& in, std::string_view expected,
                     std::span<const detail::FieldInfo> fields,
                     const std::function<Status(size_t, const JsonIn&)>& read_field) {
  const size_t count = in.value().size();
  for (size_t i = 0; i < fields.size(); ++i) {
    // With two required fields and a one-element array, index 1 finds no element and gives
    // "invalid length 1, expected ... with 2 elements". An optional field without an element is
    // passed over.
    if (i < count) {
      if (auto ok = read_field(i, in.item(i)); !ok) return ok;
    } else if (fields[i].presence == kRequired) {
      return fail(
          in.fault_at_end(fmt::format("invalid length {}, expected {} with {} element{}", i,
                                      expected, fields.size(), fields.size() == 1 ? "" : "s")));
    }
  }
  // Extras are looked at last, so a bad value among the known elements is reported first. With two
  // fields and three elements, text points at the third element, while a decoded array gives
  // "invalid length 3".
  if (count > fields.size()) {
    // Text is read element by element, so the first extra element is simply
    // more than the record holds.
    if (const JsonNode* node = in.node())
      return fail(with_position("trailing characters", node->items[fields.size()].begin));
    return fail(fmt::format("invalid length {}, expected fewer elements in array", count));
  }
  return {};
}

}  // namespace

// The index must be below the array's size. Going through the node keeps positions for faults
// inside the element.
JsonIn JsonIn::item(size_t index) const {
  if (node_) return JsonIn(node_->items[index]);
  return JsonIn((*value_)[index]);
}

std::string JsonIn::fault(std::string message) const {
  if (!node_) return message;
  // A begin column of 5 is reported as 4 for an object or array; a scalar is reported at its end.
  if (value_->is_object() || value_->is_array())
    return with_position(std::move(message), {node_->begin.line, node_->begin.column - 1});
  return with_position(std::move(message), node_->end);
}

std::string JsonIn::fault_at_end(std::string message) const {
  if (!node_) return message;
  return with_position(std::move(message), node_->end);
}

namespace {
// Assigns `out` only after the conversion worked, so a failed one leaves the field's earlier
// value.
template <class V, class Convert>
Status read_with(const JsonIn& in, V& out, Convert convert) {
  auto value = convert(in.value());
  if (!value) return fail(in.fault(value.error()));
  out = std::move(*value);
  return {};
}
}  // namespace

Status read_value(const JsonIn& in, std::string& out) {
  return read_with(in, out, json_to_string);
}
Status read_value(const JsonIn& in, bool& out) {
  return read_with(in, out, json_to_bool);
}
Status read_value(const JsonIn& in, uint8_t& out) {
  return read_with(in, out, json_to_u8);
}
Status read_value(const JsonIn& in, uint32_t& out) {
  return read_with(in, out, json_to_u32);
}
Status read_value(const JsonIn& in, uint64_t& out) {
  return read_with(in, out, json_to_u64);
}
Status read_value(const JsonIn& in, double& out) {
  return read_with(in, out, json_to_f64);
}

namespace detail {

Status read_fields(const JsonIn& in, std::string_view expected, std::span<const FieldInfo> fields,
                   RecordOptions options,
                   const std::function<Status(size_t, const JsonIn&)>& read_field) {
  // Only these two shapes can hold a record; null and the other scalars fall through to the type
  // fault.
  if (in.value().is_object()) return read_members(in, fields, options, read_field);
  if (in.value().is_array()) return read_elements(in, expected, fields, read_field);
  return fail(in.fault(invalid_type(in.value(), expected)));
}

}  // namespace detail

std::string unknown_variant(std::string_view variant, std::span<const std::string_view> expected) {
  if (expected.empty()) return fmt::format("unknown variant `{}`, there are no variants", variant);
  return fmt::format("unknown variant `{}`, expected {}", variant, one_of(expected));
}

}  // namespace bm
