/*
 * Decides whether a window label is one of the program's own by trying it against a fixed pattern
 * list, one glob match at a time.
 */
#include "shell/gtk/capability.hpp"

#include <array>

namespace bm::shell::gtk {

namespace {
constexpr std::array<std::string_view, 8> kAppWindows = {
    "capture-*",       "countdown",        "main",           "record-border",
    "record-controls", "record-countdown", "scroll-control", "selection"};
}  // namespace

bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with one backtrack point: enough for "*" only.
  size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      // Let the last star take one more character and retry: with "*-b" and "a-a-b", the mismatch
      // at the second "a" moves mark from 1 on to 3, where "-b" fits.
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool window_may_use_shell(std::string_view label) {
  for (auto pattern : kAppWindows) {
    if (label_matches(pattern, label)) return true;
  }
  return false;
}

}  // namespace bm::shell::gtk
