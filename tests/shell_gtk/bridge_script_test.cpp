/*
 * Checks that script_string_literal escapes quotes, backslashes, angle brackets, ampersands and
 * line ends, and that bridge_script puts the label and the media address into its placeholders.
 */
#include <gtest/gtest.h>

#include "shell/gtk/bridge_script.hpp"

namespace bm::shell::gtk {
namespace {

TEST(BridgeScript, LabelLiteralCannotEndTheStringOrTheScript) {
  EXPECT_EQ(script_string_literal("main"), "\"main\"");
  EXPECT_EQ(script_string_literal("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(script_string_literal("</script>&"), R"("\u003c/script\u003e\u0026")");
  // The two byte triples are U+2028 and U+2029, which ended a line inside string literals in older
  // JavaScript.
  EXPECT_EQ(script_string_literal("x\xE2\x80\xA8y\xE2\x80\xA9\n"), R"("x\u2028y\u2029\u000a")");
  std::string script = bridge_script("capture-1");
  EXPECT_NE(script.find("const label = \"capture-1\";"), std::string::npos);
  EXPECT_EQ(script.find("@LABEL@"), std::string::npos);
  EXPECT_NE(script.find("const mediaBase = \"\";"), std::string::npos);
  script = bridge_script("main", "http://127.0.0.1:1/s/file");
  EXPECT_NE(script.find("const mediaBase = \"http://127.0.0.1:1/s/file\";"), std::string::npos);
  EXPECT_EQ(script.find("@MEDIA@"), std::string::npos);
}

}  // namespace
}  // namespace bm::shell::gtk
