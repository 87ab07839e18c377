/*
 * Checks that parse_shortcut turns text into a set of modifier bits and a key name, and that
 * to_string writes both back in one fixed order. Accepted texts are parsed, printed and parsed
 * again, so a canonical text has to be valid input too. Refused texts are compared by their whole
 * message, so a change of wording shows up here.
 */
#include "shell/shortcut.hpp"

#include <gtest/gtest.h>

namespace bm::shell {
namespace {

// The last part is the key and the parts before it are modifiers. Function key numbers lose
// leading zeros, so F007 becomes F7, while a bare F stays the letter.
TEST(ParseShortcut, AcceptsModifiersInAnyCaseAndOrder) {
  struct Case {
    const char* text;
    uint8_t modifiers;
    const char* key;
    const char* canonical;
  };
  const Case cases[] = {
      {"Ctrl+Alt+S", kCtrl | kAlt, "S", "Ctrl+Alt+S"},
      {"Alt+Ctrl+S", kCtrl | kAlt, "S", "Ctrl+Alt+S"},
      {"control+SHIFT+f12", kCtrl | kShift, "F12", "Ctrl+Shift+F12"},
      {"Super+Shift+q", kShift | kSuper, "Q", "Shift+Super+Q"},
      {"Meta+Alt+9", kAlt | kSuper, "9", "Alt+Super+9"},
      {"Cmd+Ctrl+Alt+Shift+F24", kCtrl | kAlt | kShift | kSuper, "F24", "Ctrl+Alt+Shift+Super+F24"},
      {"Ctrl+Alt+F01", kCtrl | kAlt, "F1", "Ctrl+Alt+F1"},
      {"Ctrl+Alt+F007", kCtrl | kAlt, "F7", "Ctrl+Alt+F7"},
      {"Ctrl+Alt+F", kCtrl | kAlt, "F", "Ctrl+Alt+F"},
      {"R", 0, "R", "R"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_shortcut(c.text);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->modifiers, c.modifiers);
    EXPECT_EQ(parsed->key, c.key);
    EXPECT_EQ(parsed->to_string(), c.canonical);
    // The canonical text names the same keys.
    EXPECT_EQ(parse_shortcut(parsed->to_string()), parsed);
  }
}

TEST(ParseShortcut, SameKeysCompareEqualWhateverTheSpelling) {
  EXPECT_EQ(parse_shortcut("Alt+Ctrl+S"), parse_shortcut("Ctrl+Alt+S"));
  EXPECT_EQ(parse_shortcut("ctrl+alt+s"), parse_shortcut("Control+Alt+S"));
  EXPECT_NE(parse_shortcut("Ctrl+Alt+S"), parse_shortcut("Ctrl+Shift+S"));
  EXPECT_NE(parse_shortcut("Ctrl+Alt+S"), parse_shortcut("Ctrl+Alt+D"));
}

// Parts are split at each plus sign and not trimmed: "Ctrl + Alt + S" fails on the space in "Ctrl
// ", and "Ctrl++S" has an empty second part. Repeats are told by meaning, so Meta after Super
// counts as one.
TEST(ParseShortcut, RejectsWhatNamesNoKeys) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "Empty shortcut"},
      {"Ctrl+Alt+Enter", "Unknown key \"Enter\""},
      {"Ctrl+Alt+F0", "Unknown key \"F0\""},
      {"Ctrl+Alt+F25", "Unknown key \"F25\""},
      {"Ctrl+Alt+F1x", "Unknown key \"F1x\""},
      {"Ctrl+Alt+", "Unknown key \"\""},
      {"Ctrl++S", "Unknown modifier \"\""},
      {"Ctrl + Alt + S", "Unknown modifier \"Ctrl \""},
      {"Hyper+S", "Unknown modifier \"Hyper\""},
      {"Ctrl+S+T", "Unknown modifier \"S\""},
      {"Ctrl+ctrl+S", "Repeated modifier \"ctrl\""},
      {"Super+Meta+S", "Repeated modifier \"Meta\""},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto parsed = parse_shortcut(text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), message);
  }
}

}  // namespace
}  // namespace bm::shell
