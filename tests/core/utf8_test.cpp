/*
 * Runs a table of byte strings through replace_ill_formed_utf8 and is_utf8 and ties the two
 * together: a text is UTF-8 exactly when replacing leaves it unchanged.
 */
#include "core/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace bm {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(ReplaceIllFormedUtf8, KeepsValidTextAndReplacesEachIllFormedPart) {
  struct Case {
    std::string in, out;
  };
  // A cut-off but valid start such as E2 82 gives one replacement; E0 80 80 gives three, as 80 may
  // not follow E0. The literal after \xFF is split because b would be read as another hex digit.
  const Case cases[] = {
      {"", ""},
      {"  plain title  ", "  plain title  "},
      {"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + kFffd + "b"},
      {"\x80\x80", kFffd + kFffd},                          // lone continuation bytes
      {"\xC0\xAF", kFffd + kFffd},                          // overlong lead
      {"\xE0\x80\x80", kFffd + kFffd + kFffd},              // overlong three-byte form
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},              // surrogate
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // beyond U+10FFFF
      {"x\xE2\x82", "x" + kFffd},                           // cut off at the end
      {"\xE2\x82y", kFffd + "y"},                           // cut off before ASCII
      {"\xF0\x9F\x98", kFffd},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replace_ill_formed_utf8(c.in), c.out) << c.in;
    EXPECT_EQ(is_utf8(c.in), c.in == c.out) << c.in;
  }
}

}  // namespace
}  // namespace bm
