/*
 * Checks how a table of fields turns JSON into a struct, either from an object by key or from an
 * array in table order. from_text() reads raw text, meets faults in the order written and gives
 * their line and column. from_value() reads an already decoded value, which has no positions and
 * hands out its keys in byte order, so the same input can produce a different fault on each path.
 */
#include "core/json_record.hpp"

#include <gtest/gtest.h>

namespace bm {
namespace {

// The initial values are what an absent key leaves behind: width 7, flag true and no days. The
// defaulted comparison lets a test check a whole record at once.
struct Sample {
  std::string name;
  uint32_t width = 7;
  std::optional<uint32_t> days;
  bool flag = true;
  bool operator==(const Sample&) const = default;
};

// The order of the entries matters twice: arrays are matched to it by position, and the
// unknown-field message lists the names in it. Only name is required. The table is built once and
// stays alive, so the returned reference remains valid.
const RecordFields<Sample>& sample_fields() {
  static const RecordFields<Sample> fields = {
      {"name", field_reader(&Sample::name), kRequired},
      {"width", field_reader(&Sample::width)},
      {"days", field_reader(&Sample::days)},
      {"flag", field_reader(&Sample::flag)},
  };
  return fields;
}

Result<Sample> from_text(std::string_view text, bool deny_unknown = false) {
  return read_record_text<Sample>(text, "struct Sample", sample_fields(), {deny_unknown});
}
Result<Sample> from_value(std::string_view text, bool deny_unknown = false) {
  // The parse result is dereferenced unchecked, so callers must pass well-formed JSON; syntax
  // faults are tested through from_text().
  return read_record_value<Sample>(*parse_json(text), "struct Sample", sample_fields(),
                                   {deny_unknown});
}

// A success also yields text, so a record that was wrongly accepted shows up as a readable
// mismatch instead of a call to error() on a good result.
std::string error_of(const Result<Sample>& result) {
  return result ? "read " + result->name : result.error();
}

TEST(ReadRecord, ObjectsInAnyOrderAndArraysInFieldOrder) {
  // In ["n",3,null,false] the elements go to name, width, days and flag in turn, and null leaves
  // days empty. A shorter array is fine once name is there: ["n"] keeps the defaults for the other
  // three.
  const std::pair<const char*, Sample> cases[] = {
      {R"({"flag":false,"name":"n"})", {"n", 7, std::nullopt, false}},
      {R"({"days":30,"width":2,"name":"n"})", {"n", 2, 30, true}},
      {R"({"name":"n","days":null})", {"n", 7, std::nullopt, true}},
      {R"(["n",3,null,false])", {"n", 3, std::nullopt, false}},
      {R"(["n",3,5])", {"n", 3, 5, true}},
      {R"(["n"])", {"n", 7, std::nullopt, true}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(from_text(text), expected);
    EXPECT_EQ(from_value(text), expected);
  }
}

TEST(ReadRecord, UnknownKeysAreSkippedOrRejected) {
  // The unknown key has a nested value that must be skipped whole, and it appears twice, which is
  // no fault for a key outside the table.
  const char* text = R"({"name":"n","size":[1,{"x":2}],"size":0})";
  EXPECT_EQ(from_text(text), (Sample{"n", 7, std::nullopt, true}));
  // Column 18 is the closing quote of "size", so the fault is placed at the key and not at its
  // value.
  EXPECT_EQ(
      error_of(from_text(R"({"name":"n","size":1})", true)),
      "unknown field `size`, expected one of `name`, `width`, `days`, `flag` at line 1 column 18");
  EXPECT_EQ(error_of(from_value(R"({"name":"n","size":1})", true)),
            "unknown field `size`, expected one of `name`, `width`, `days`, `flag`");
}

TEST(ReadRecord, FaultsFromTextCarryTheirPosition) {
  // The column depends on the kind of fault. A wrong scalar is placed at its last character, but a
  // wrong list or object just before its opening bracket: in {"name":[1]} the bracket is column 9
  // and the message says 8. A missing field is placed at the closing brace, and a repeated key at
  // the character before the colon, which is a blank in the second case.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"name":"n","name":"m"})", "duplicate field `name` at line 1 column 18"},
      {"{\"name\":\"n\",\n \"name\" :1}", "duplicate field `name` at line 2 column 8"},
      {R"({"width":1})", "missing field `name` at line 1 column 11"},
      {R"({})", "missing field `name` at line 1 column 2"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":[1]})", "invalid type: sequence, expected a string at line 1 column 8"},
      {R"({"name": {}})", "invalid type: map, expected a string at line 1 column 9"},
      {R"({"name":"n","width":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 22"},
      {R"({"name":"n","width":3.0})",
       "invalid type: floating point `3.0`, expected u32 at line 1 column 23"},
      {R"({"name":"n","days":true})",
       "invalid type: boolean `true`, expected u32 at line 1 column 23"},
      {R"({"width":"a","name":1})", "invalid type: string \"a\", expected u32 at line 1 column 12"},
      {R"([])", "invalid length 0, expected struct Sample with 4 elements at line 1 column 2"},
      {R"(["n",1,2,true,5])", "trailing characters at line 1 column 15"},
      {R"(["n", 1, "x"])", "invalid type: string \"x\", expected u32 at line 1 column 12"},
      {"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
      {"null", "invalid type: null, expected struct Sample at line 1 column 4"},
      {" \"x\"", "invalid type: string \"x\", expected struct Sample at line 1 column 4"},
      {R"({"name":"n"} x)", "trailing characters at line 1 column 14"},
      // The record's own fault is met before what follows it.
      {"5 x", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
      {R"({"width":1}])", "missing field `name` at line 1 column 11"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(error_of(from_text(text)), message);
  }
}

TEST(ReadRecord, FaultsFromDecodedValuesVisitKeysInByteOrder) {
  // A decoded array already knows its size, so five elements are reported as a wrong length, where
  // the text reader calls the fifth one trailing characters.
  const std::pair<const char*, const char*> cases[] = {
      // "name" sorts before "width", so its fault is the one reported.
      {R"({"width":"a","name":1})", "invalid type: integer `1`, expected a string"},
      {R"({"width":1})", "missing field `name`"},
      {R"(["n",1,2,true,5])", "invalid length 5, expected fewer elements in array"},
      {R"([])", "invalid length 0, expected struct Sample with 4 elements"},
      {"[[]]", "invalid type: sequence, expected a string"},
      {"false", "invalid type: boolean `false`, expected struct Sample"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(error_of(from_value(text)), message);
  }
}

// Holds one record inside another. The default label shows whether the outer reader left an absent
// field alone.
struct Outer {
  Sample inner;
  std::string label = "none";
};

TEST(ReadRecord, NestedRecordsKeepPositions) {
  const RecordFields<Outer> fields = {
      {"inner",
       [](const JsonIn& in, Outer& outer) -> Status {
         // Reading through the same JsonIn lets the inner record report where it stands in the
         // whole text.
         auto inner = read_record<Sample>(in, "struct Sample", sample_fields());
         if (!inner) return fail(inner.error());
         // Copied only after a successful read, so a faulty inner record never reaches the outer
         // one.
         outer.inner = *inner;
         return {};
       },
       kRequired},
      {"label", field_reader(&Outer::label)},
  };
  auto bad = read_record_text<Outer>(R"({"inner":{"width":1}})", "struct Outer", fields);
  ASSERT_FALSE(bad);
  // Column 20 is the inner closing brace, not the outer one at 21, and the position appears once
  // although the error passed through two readers.
  EXPECT_EQ(bad.error(), "missing field `name` at line 1 column 20");
  auto good = read_record_text<Outer>(R"({"inner":["n",2]})", "struct Outer", fields);
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->inner, (Sample{"n", 2, std::nullopt, true}));
  EXPECT_EQ(good->label, "none");
  // A record may start from other defaults than its type's.
  Outer start;
  start.label = "start";
  // The text has no label, so the one from the given start record must survive in place of "none".
  auto from_start =
      read_record_text<Outer>(R"({"inner":["n"]})", "struct Outer", fields, {}, start);
  EXPECT_EQ(from_start->label, "start");
}

TEST(ReadRecord, OneFieldRecordsSayElement) {
  // The count in the message follows the table, not the struct: Sample has four fields, but this
  // table lists one.
  const RecordFields<Sample> fields = {{"name", field_reader(&Sample::name), kRequired}};
  auto result = read_record_value<Sample>(Json::array(), "struct One", fields);
  EXPECT_EQ(result.error(), "invalid length 0, expected struct One with 1 element");
}

TEST(UnknownVariant, ListsTheChoices) {
  const std::string_view two[] = {"mp4", "gif"};
  const std::string_view three[] = {"region", "screen", "window"};
  // Choices are matched by case, so MP4 is unknown. Two are joined by "or", three follow "one of",
  // and a single one stands alone.
  EXPECT_EQ(unknown_variant("MP4", two), "unknown variant `MP4`, expected `mp4` or `gif`");
  EXPECT_EQ(unknown_variant("x", three),
            "unknown variant `x`, expected one of `region`, `screen`, `window`");
  EXPECT_EQ(unknown_variant("x", std::span<const std::string_view>(two, 1)),
            "unknown variant `x`, expected `mp4`");
}

}  // namespace
}  // namespace bm
