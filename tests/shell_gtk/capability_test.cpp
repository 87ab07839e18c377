/*
 * Pins down two string checks, which window labels may use the shell and how a pattern with stars
 * matches a label; neither needs a display.
 */
#include <gtest/gtest.h>

#include "shell/gtk/capability.hpp"

namespace bm::shell::gtk {
namespace {

TEST(WindowCapability, CoversExactlyTheProgramsWindowLabels) {
  struct Case {
    const char* label;
    bool allowed;
  };
  // Several refused labels are near misses: `capture-` passes with nothing after the dash, while
  // `capture` without it fails.
  for (auto [label, allowed] : std::initializer_list<Case>{
           {"main", true},
           {"selection", true},
           {"countdown", true},
           {"scroll-control", true},
           {"record-border", true},
           {"record-controls", true},
           {"record-countdown", true},
           {"capture-", true},
           {"capture-0f8e2c1a-1111-4b2a-9c3d-1234567890ab", true},
           {"capture", false},
           {"Main", false},
           {"main ", false},
           {"xmain", false},
           {"settings", false},
           {"", false},
           {"record-borders", false},
       }) {
    EXPECT_EQ(window_may_use_shell(label), allowed) << label;
  }
}

TEST(WindowCapability, StarMatchesAnyRunIncludingNone) {
  EXPECT_TRUE(label_matches("a*b*c", "abc"));
  EXPECT_TRUE(label_matches("a*b*c", "aXXbYYc"));
  EXPECT_TRUE(label_matches("*", ""));
  // A match must cover the label to its end: `aXXbYY` has no c, and `acb` has a b left over.
  EXPECT_FALSE(label_matches("a*b*c", "aXXbYY"));
  EXPECT_FALSE(label_matches("a*c", "acb"));
}

}  // namespace
}  // namespace bm::shell::gtk
