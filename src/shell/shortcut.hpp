#pragma once
// Global shortcut syntax: modifier names and a key joined by "+" without
// blanks ("Ctrl+Alt+S", "Ctrl+Shift+F12"). Parsed shortcuts compare by
// modifier set and key, so "Alt+Ctrl+S" is the same keys as "Ctrl+Alt+S".
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace bm::shell {

enum Modifier : uint8_t { kCtrl = 1, kAlt = 2, kShift = 4, kSuper = 8 };

struct Shortcut {
  uint8_t modifiers = 0;
  std::string key;  // "S", "7", "F12": upper-case letters, digits, F1..F24 as written

  bool operator==(const Shortcut&) const = default;
  // Canonical text: modifiers in the order Ctrl, Alt, Shift, Super.
  std::string to_string() const;
};

// Accepts modifier names in any case and order ("Ctrl", "Control", "Alt",
// "Shift", "Super", "Meta", "Cmd"), a letter, a digit or F1..F24.
Result<Shortcut> parse_shortcut(std::string_view text);

}  // namespace bm::shell
