/*
 * Holds index_json() to the behaviour of parse_json_unique(), the reader that builds a value tree
 * and refuses repeated keys. No expected results are written down: each text goes through both
 * readers and the outcomes are compared, so a change in the tree reader changes what the index
 * must do. The first test compares acceptance and error text, the second the scalars read back
 * from the index.
 */
#include "core/json_index.hpp"

#include <gtest/gtest.h>

#include <string>

namespace bm {
namespace {

// A depth of 2 gives "[[]]". The depths 127 and 128 used below lie on either side of the nesting
// limit.
std::string nested(int depth) {
  return std::string(size_t(depth), '[') + std::string(size_t(depth), ']');
}

// Writes k0 to k39 and then a 41st member, which is either the new key k40 or a second k3. The
// late repeat makes a reader remember an early key across a large object.
std::string wide_object(bool repeat) {
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  return text + (repeat ? "\"k3\":0}" : "\"k40\":0}");
}

// The index accepts what the tree reader accepts and refuses the rest with
// its words, position included.
TEST(JsonIndex, AcceptsAndRefusesAsTheTreeReader) {
  const std::string texts[] = {"{}",
                               "[]",
                               " {\"a\" : [1, 2.5, -0, true, false, null, \"x\"]}\n",
                               "",
                               "  ",
                               "{} x",
                               "[1,]",
                               "{\"a\":1,}",
                               "{\"a\":1,\"a\":2}",
                               "{\"a\\u0062\":1,\"ab\":2}",
                               "{\"a\":{\"a\":1},\"b\":{\"a\":2}}",
                               "01",
                               "-",
                               "-x",
                               ".5",
                               "1.",
                               "1e",
                               "1e+",
                               "1.5e3",
                               "1e400",
                               "-1e400",
                               "0e99999999999",
                               "1e-99999999999",
                               "1.5e-400",
                               "123456789012345678901234567890",
                               std::string(400, '7'),
                               "-9223372036854775809",
                               "18446744073709551616",
                               "\"\\ud800\"",
                               "\"\\udc00\"",
                               "\"\\ud83d\\ude00\"",
                               "\"\\u00e9\\/\\b\"",
                               "\"\\x\"",
                               "\"\\u12\"",
                               "\"\xC3\x28\"",
                               "\"\xC3\xA9\"",
                               "\"\xC3\\u00a9\"",
                               "\"a\tb\"",
                               "\"open",
                               "\"\\",
                               "tru",
                               "nul",
                               "falsey",
                               "[1 2]",
                               "{\"a\" 1}",
                               "{1:2}",
                               "{\"a\":}",
                               "[",
                               "{",
                               "{\"a\"",
                               nested(127),
                               nested(128),
                               wide_object(false),
                               wide_object(true)};
  for (const std::string& text : texts) {
    auto tree = parse_json_unique(text);
    auto index = index_json(text);
    // This has to stop the test on a mismatch, because error() below may be asked only of a result
    // that failed.
    ASSERT_EQ(index.has_value(), tree.has_value()) << text;
    if (!tree) {
      EXPECT_EQ(index.error(), tree.error()) << text;
    }
  }
}

// Scalars come out as write_json writes the tree reader's value; strings as
// their decoded value.
TEST(JsonIndex, ScalarsReadAndWriteAsTheTreeReaderSees) {
  // Several texts differ from their written form, so copying the source would fail: -0 is read as
  // a float and written as -0.0, and 1E-7 becomes 1e-7. Others sit at the ends of the 64-bit
  // integer ranges or beyond them, where the value turns into a double.
  const std::string texts[] = {"0",
                               "-7",
                               "5.0",
                               "5.10",
                               "0.1",
                               "0.30000000000000004",
                               "1e20",
                               "1E-7",
                               "-0",
                               "-0.0",
                               "123456789012345678901234",
                               "-9223372036854775808",
                               "18446744073709551615",
                               "1.7976931348623157e308",
                               "2.5e-320",
                               "1234.5678901234567",
                               "true",
                               "null",
                               "\"plain é\"",
                               "\"\\u0041\\n\\\"\\\\\\/\\u001F\\ud83d\\ude00\""};
  for (const std::string& text : texts) {
    auto tree = parse_json_unique(text);
    auto index = index_json(text);
    ASSERT_TRUE(tree && index) << text;
    std::string written;
    // Each text is a lone scalar, so its entry is number 0. The call appends, which is why written
    // starts empty for every text.
    index->append_scalar(written, 0);
    EXPECT_EQ(written, write_json(*tree)) << text;
    std::string scratch;
    if (tree->is_number()) {
      // The doubles are compared exactly, with no tolerance. Since -0.0 equals 0.0 here, the sign
      // of zero is checked only by the written text above.
      EXPECT_EQ(index->number(0), tree->get<double>()) << text;
    }
    if (tree->is_string()) {
      EXPECT_EQ(index->string(0, scratch), tree->get<std::string>()) << text;
    }
  }
}

}  // namespace
}  // namespace bm
