/*
 * Checks the JSON readers, the typed conversions and the writers, mostly against exact text.
 * parse_json() gives a plain value in which the last of repeated keys wins, parse_json_document()
 * adds a tree of nodes with positions and every repeated member, and parse_json_unique() refuses
 * repeats. The conversions turn a value into a C++ type or a reason for refusing it. The writer
 * tests then feed written floats back to the reader to show that nothing is lost.
 */
#include "core/json.hpp"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace bm {
namespace {

TEST(ParseJson, SyntaxFaultsNameTheProblemAndWhereReadingStopped) {
  // The position is that of the last byte looked at. Columns count bytes from 1, and column 0
  // means that a line break was read and nothing after it, as for a lone "\n". Bad UTF-8 is
  // noticed only at the closing quote: the three bytes ED A0 80 fill columns 2 to 4 and the fault
  // says 5. An overlong exponent stops the reader early, at its tenth digit in column 12, while
  // 1e400 is read to its end first.
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\n", "EOF while parsing a value at line 2 column 0"},
      {"x", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[,1]", "expected value at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,\n 2,\n x]", "expected value at line 3 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":}", "expected value at line 1 column 6"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1.5e999]", "number out of range at line 1 column 9"},
      {"1e99999999999999999999", "number out of range at line 1 column 12"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}\nx", "trailing characters at line 2 column 1"},
      {"1x", "trailing characters at line 1 column 2"},
      {std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto value = parse_json(text);
    // If a faulty text is accepted after all, the message shows what it was taken for.
    ASSERT_FALSE(value) << write_json(*value);
    EXPECT_EQ(value.error(), message);
    // The reader with positions must refuse the same texts in the same words, so each case goes
    // through both.
    auto document = parse_json_document(text);
    ASSERT_FALSE(document);
    EXPECT_EQ(document.error(), message);
  }
}

TEST(ParseJson, AcceptsOneValueWithBlanksAround) {
  // Space, tab, carriage return and line feed are the four blanks JSON allows, and each stands
  // outside the value here.
  auto value = parse_json(" \t\r\n{\"a\" : [ 1 , 2 ], \"b\":{}}\r\n ");
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(write_json(*value), "{\"a\":[1,2],\"b\":{}}");
  // Nesting just below the limit is fine.
  auto deep = parse_json(std::string(127, '[') + std::string(127, ']'));
  EXPECT_TRUE(deep) << deep.error();
}

TEST(ParseJson, TellsIntegersFromFloats) {
  using T = Json::value_t;
  // A whole number is unsigned if it fits 64 bits, and signed if it is negative and fits; one step
  // past either end makes it a float. -0 is a float because an integer has no negative zero. A
  // point or an exponent always makes a float, even where the value is whole, as in 1e2.
  const std::pair<const char*, T> cases[] = {
      {"0", T::number_unsigned},
      {"18446744073709551615", T::number_unsigned},
      {"18446744073709551616", T::number_float},
      {"-1", T::number_integer},
      {"-9223372036854775808", T::number_integer},
      {"-9223372036854775809", T::number_float},
      {"-0", T::number_float},
      {"1.0", T::number_float},
      {"1e2", T::number_float},
      {"1E-2", T::number_float},
  };
  for (const auto& [text, type] : cases) {
    SCOPED_TRACE(text);
    auto value = parse_json(text);
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(value->type(), type);
  }
  // Read back as integers, because a double could not tell these limits from their neighbours.
  EXPECT_EQ(parse_json("18446744073709551615")->get<uint64_t>(), UINT64_MAX);
  EXPECT_EQ(parse_json("-9223372036854775808")->get<int64_t>(), INT64_MIN);
  EXPECT_TRUE(std::signbit(parse_json("-0")->get<double>()));
  // A number too small for a double becomes zero, although one too large is an error. With a zero
  // in front, even a huge exponent is harmless.
  EXPECT_EQ(parse_json("1e-400")->get<double>(), 0.0);
  EXPECT_EQ(parse_json("0e99999999999999999999")->get<double>(), 0.0);
  EXPECT_EQ(parse_json("1e-99999999999999999999")->get<double>(), 0.0);
  EXPECT_EQ(parse_json("123.456e-2")->get<double>(), 1.23456);
}

TEST(ParseJson, DecodesEscapes) {
  // The raw string passes the backslashes on to the parser. The pair d83d de00 joins to 0x10000 +
  // 0x3D * 0x400 + 0x200 = 0x1F600, which is the four bytes F0 9F 98 80 in UTF-8.
  auto value = parse_json(R"("\u00e9\ud83d\ude00\n\/\"\\\b\f\r\t")");
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(value->get<std::string>(), "\xC3\xA9\xF0\x9F\x98\x80\n/\"\\\b\f\r\t");
  EXPECT_EQ(parse_json("\"caf\xC3\xA9\"")->get<std::string>(), "caf\xC3\xA9");
}

TEST(ParseJsonDocument, HoldsEachValueOnceHoweverDeepItSits) {
  // Nested values used to be copied into every node above them: memory grew
  // with depth times size. Every node now points into the one value tree.
  std::string text = std::string(100, '[') + "{\"k\":\"" + std::string(1000, 'x') + "\",\"k\":1}" +
                     std::string(100, ']');
  auto doc = parse_json_document(text);
  ASSERT_TRUE(doc) << doc.error();
  // The node and the value are walked down in step, one list level at a time, until both reach the
  // innermost object.
  const JsonNode* node = &*doc;
  const Json* value = &doc->value();
  for (int depth = 0; depth < 100; ++depth) {
    ASSERT_EQ(node->items.size(), 1u);
    node = &node->items[0];
    value = &(*value)[0];
    // Addresses are compared, not contents, because a copy would be equal and still cost the
    // memory.
    ASSERT_EQ(&node->value(), value) << depth;
  }
  ASSERT_EQ(node->members.size(), 2u);
  // The last member of the repeated key is the one that lives in the object itself.
  EXPECT_EQ(&node->members[1].node.value(), &(*value)["k"]);
  EXPECT_EQ(node->members[1].node.value(), 1);
  // The repeated key's earlier value is still there for a reader that meets it first.
  EXPECT_EQ(node->members[0].node.value(), std::string(1000, 'x'));
}

TEST(ParseJsonDocument, KeepsEveryMemberOfARepeatedKey) {
  auto doc = parse_json_document(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(doc) << doc.error();
  // The value has one slot for "a", holding the later 3, while members keeps all three entries in
  // the order of the text.
  EXPECT_EQ(write_json(doc->value()), R"({"a":3,"b":2})");
  ASSERT_EQ(doc->members.size(), 3u);
  EXPECT_EQ(doc->members[0].key, "a");
  EXPECT_EQ(doc->members[2].key, "a");
  EXPECT_EQ(doc->members[2].node.value(), 3);

  // Large objects take another path to find repeats.
  std::string text = "{";
  // Writes k0 to k39, and the line after adds k5 once more, so members must count 41 while the
  // value has 40 keys.
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k5\":\"again\"}";
  auto big = parse_json_document(text);
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ(big->value().size(), 40u);
  EXPECT_EQ(big->members.size(), 41u);
  EXPECT_EQ(big->value()["k5"], "again");
  EXPECT_EQ(big->value().begin().key(), "k0");
}

TEST(ParseJsonUnique, RefusesARepeatedKeyAtAnyDepthWithTheTypedReadersText) {
  struct Case {
    const char* text;
    const char* error;  // empty: accepted
  } cases[] = {
      {R"({"a":1,"b":{"a":2}})", ""},  // the same key in two objects is no repeat
      {R"({"a":1,"a":1})", "duplicate field `a` at line 1 column 10"},
      {R"({"command":"update_preferences","args":{"preferences":)"
       R"({"showPreviews":true,"showPreviews":false}}})",
       "duplicate field `showPreviews` at line 1 column 89"},
      {"[{\"x\":[]},\n {\"y\":0, \"y\":0}]", "duplicate field `y` at line 2 column 12"},
  };
  // In the second case both values are equal and the key is refused all the same. Column 10 there
  // is the closing quote of the second "a". The last case shows that the line is counted too and
  // that objects inside a list are covered.
  for (const auto& c : cases) {
    auto parsed = parse_json_unique(c.text);
    if (*c.error) {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error(), c.error);
    } else {
      EXPECT_TRUE(parsed) << c.text << ": " << parsed.error();
    }
    EXPECT_TRUE(parse_json(c.text)) << c.text;  // the plain reader keeps the last
  }
}

TEST(ParseJsonDocument, RecordsPositions) {
  auto doc = parse_json_document("{\n  \"a\": [1, 22],\n  \"b\" : \"x\"\n}");
  ASSERT_TRUE(doc) << doc.error();
  // A pair can be compared and printed by the test library without any help from JsonPos.
  const auto pos = [](JsonPos p) { return std::pair(p.line, p.column); };
  EXPECT_EQ(pos(doc->begin), std::pair(1u, 1u));
  EXPECT_EQ(pos(doc->end), std::pair(4u, 1u));
  ASSERT_EQ(doc->members.size(), 2u);
  const auto& a = doc->members[0];
  EXPECT_EQ(pos(a.key_end), std::pair(2u, 5u));
  EXPECT_EQ(pos(a.node.begin), std::pair(2u, 8u));
  EXPECT_EQ(pos(a.node.end), std::pair(2u, 14u));
  ASSERT_EQ(a.node.items.size(), 2u);
  EXPECT_EQ(pos(a.node.items[0].end), std::pair(2u, 9u));
  EXPECT_EQ(pos(a.node.items[1].begin), std::pair(2u, 12u));
  EXPECT_EQ(pos(a.node.items[1].end), std::pair(2u, 13u));
  EXPECT_EQ(a.node.value(), Json::parse("[1,22]"));
  const auto& b = doc->members[1];
  // The closing quote is column 5, but key_end is the last character before the colon, here the
  // blank at column 6.
  EXPECT_EQ(pos(b.key_end), std::pair(3u, 6u));
  EXPECT_EQ(pos(b.node.begin), std::pair(3u, 9u));
  EXPECT_EQ(pos(b.node.end), std::pair(3u, 11u));
}

TEST(JsonConversions, ReasonsDescribeWhatWasFound) {
  // Dereferences without a check, so every text below has to be valid JSON.
  const auto value = [](const char* text) { return *parse_json(text); };
  const auto reason = [](auto result) { return result ? std::string("ok") : result.error(); };
  // An integer outside the range is an invalid value, while any other kind is an invalid type. 3.0
  // belongs to the second group, since a float is refused even when it is whole.
  EXPECT_EQ(reason(json_to_u32(value("-1"))), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(reason(json_to_u32(value("1.5"))), "invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(reason(json_to_u32(value("3.0"))), "invalid type: floating point `3.0`, expected u32");
  EXPECT_EQ(reason(json_to_u32(value("\"3\""))), "invalid type: string \"3\", expected u32");
  EXPECT_EQ(reason(json_to_u32(value("4294967296"))),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(reason(json_to_u8(value("256"))), "invalid value: integer `256`, expected u8");
  EXPECT_EQ(reason(json_to_u8(value("{}"))), "invalid type: map, expected u8");
  EXPECT_EQ(reason(json_to_u64(value("[]"))), "invalid type: sequence, expected u64");
  // One past the largest 64-bit integer has already become a double when it gets here. So the
  // complaint is about the type, and the number shows the shortest digits that identify that
  // double.
  EXPECT_EQ(reason(json_to_u64(value("18446744073709551616"))),
            "invalid type: floating point `18446744073709552000.0`, expected u64");
  EXPECT_EQ(reason(json_to_string(value("null"))), "invalid type: null, expected a string");
  EXPECT_EQ(reason(json_to_string(value("true"))),
            "invalid type: boolean `true`, expected a string");
  EXPECT_EQ(reason(json_to_bool(value("\"true\""))),
            "invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(reason(json_to_f64(value("\"1\""))), "invalid type: string \"1\", expected f64");

  EXPECT_EQ(json_to_u32(value("4294967295")), 4294967295u);
  EXPECT_EQ(json_to_u32(Json(7)), 7u);  // a signed value built in code
  EXPECT_EQ(json_to_u64(value("18446744073709551615")), UINT64_MAX);
  // The reverse of the rule for integers: a whole number is accepted where a float is wanted.
  EXPECT_EQ(json_to_f64(value("5")), 5.0);
  EXPECT_EQ(json_to_bool(value("false")), false);
}

TEST(JsonConversions, DescribeQuotesValuesAsTheMessagesDo) {
  const std::pair<Json, const char*> cases[] = {
      {Json(1e20), "floating point `100000000000000000000.0`"},
      {Json(1e-7), "floating point `0.0000001`"},
      {Json(-0.0), "floating point `-0.0`"},
      {Json(0.1), "floating point `0.1`"},
      {Json(-2.5), "floating point `-2.5`"},
      {Json(int64_t{-9}), "integer `-9`"},
      {Json(false), "boolean `false`"},
      {Json("a\"b\\c\n\t\x01"), "string \"a\\\"b\\\\c\\n\\t\\u{1}\""},
      {Json("caf\xC3\xA9"), "string \"caf\xC3\xA9\""},
      {Json(std::string("\x7F\xC2\x85\0", 4)), "string \"\\u{7f}\\u{85}\\0\""},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(describe_unexpected(value), text);
  EXPECT_EQ(with_position("missing field `id`", {3, 14}), "missing field `id` at line 3 column 14");
}

TEST(WriteJson, CompactEscapesOnlyWhatJsonNeeds) {
  // The input joins a raw string to an ordinary one, because hex escapes work only in the latter.
  // The slash, the two bytes of the accented letter and the byte 7F come out as they went in;
  // quotes, backslashes and control characters are escaped. 1e15 is written out in full, while
  // 1e16 keeps its exponent.
  auto value = parse_json(
      R"({"a":[1,-2,1.5,1e20,1e-7,3.0,0.0001,1e15,1e16,null,true],"s":"q\"\\\n\u0001\u001f/)"
      "\xC3\xA9\x7F\"}");
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(
      write_json(*value),
      R"({"a":[1,-2,1.5,1e20,1e-7,3.0,0.0001,1000000000000000.0,1e16,null,true],"s":"q\"\\\n\u0001\u001f/)"
      "\xC3\xA9\x7F\"}");
  // JSON has no form for NaN, so null takes its place.
  EXPECT_EQ(write_json(Json(NAN)), "null");
  EXPECT_EQ(write_json(Json(-0.0)), "-0.0");
  // The byte FF can't occur in UTF-8 and is replaced by U+FFFD, written as EF BF BD, so the output
  // remains valid text.
  EXPECT_EQ(write_json(Json("bad \xFF byte")), "\"bad \xEF\xBF\xBD byte\"");
  EXPECT_EQ(write_json(Json::object()), "{}");
}

// The plain form on both sides of where it is taken straight from to_chars
// (magnitudes 1e-4 up to 1e15) and of where the exponent form begins.
TEST(WriteJson, FloatFormsAroundTheirBounds) {
  // At the small end 0.00001 is still plain and 0.000001 takes the exponent. At the large end
  // 9999999999999998.0 is the last double below 1e16, where the exponent form starts.
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0001, "0.0001"},
      {0.00009999, "0.00009999"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {-0.3, "-0.3"},
      {100.0, "100.0"},
      {1234.5, "1234.5"},
      {3840.000000000001, "3840.000000000001"},
      {1.0 / 3, "0.3333333333333333"},
      {999999999999999.9, "999999999999999.9"},
      {-999999999999999.5, "-999999999999999.5"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(write_json(Json(value)), text);
}

TEST(WriteJson, FloatsReadBackExactly) {
  // Includes the smallest and the largest positive finite double and the negative normal number
  // closest to zero. 9007199254740993 is 2^53 + 1, which no double can hold, so v is already
  // rounded before it is written. The comparison is exact.
  for (double v : {0.1, 1.0 / 3, 5e-324, 1.7976931348623157e308, 123456.789,
                   -2.2250738585072014e-308, 9007199254740993.0, 1e21, 1e-5, 0.00001234}) {
    auto back = parse_json(write_json(Json(v)));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->get<double>(), v) << write_json(Json(v));
  }
}

TEST(WriteJson, PrettyIndentsByTwoSpaces) {
  // Built in code, so this part tests the writer without relying on the parser.
  Json flat = Json::object();
  flat["a"] = 1;
  flat["b"] = nullptr;
  EXPECT_EQ(write_json_pretty(flat), "{\n  \"a\": 1,\n  \"b\": null\n}");
  auto nested = parse_json(R"({"a":[1,{"b":[]}],"c":{}})");
  // Empty lists and objects stay on one line at any depth, while filled ones put each element on
  // its own.
  EXPECT_EQ(write_json_pretty(*nested),
            "{\n  \"a\": [\n    1,\n    {\n      \"b\": []\n    }\n  ],\n  \"c\": {}\n}");
}

}  // namespace
}  // namespace bm
