/*
 * Turns shortcut text into a modifier bit set plus a key name, and back into text. Parsing ignores
 * case and accepts modifiers in any order, while to_string() writes one fixed order, so
 * "shift+CONTROL+s" comes back as "Ctrl+Shift+S". Spaces are not trimmed: "Ctrl + S" fails on the
 * modifier "Ctrl ".
 */
#include "shell/shortcut.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace bm::shell {

namespace {

// Several names share a bit, so aliases count as the same modifier. Names are compared whole,
// without regard to case.
constexpr std::array<std::pair<std::string_view, uint8_t>, 7> kModifierNames = {{
    {"ctrl", kCtrl},
    {"control", kCtrl},
    {"alt", kAlt},
    {"shift", kShift},
    {"super", kSuper},
    {"meta", kSuper},
    {"cmd", kSuper},
}};

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter because std::tolower is undefined for negative char values other
           // than EOF.
           return std::tolower(uint8_t(x)) == std::tolower(uint8_t(y));
         });
}

// "S", "7" or "F1".."F24" (leading zeros dropped), or nothing.
std::optional<std::string> normalise_key(std::string_view key) {
  // Tested before the function keys, so a lone "F" is the letter.
  if (key.size() == 1 && std::isalnum(uint8_t(key[0])))
    return std::string(1, char(std::toupper(uint8_t(key[0]))));
  if (key.size() < 2 || (key[0] != 'F' && key[0] != 'f')) return std::nullopt;
  unsigned number = 0;
  for (char c : key.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    // Capped at 100 so a long run of digits cannot wrap round into 1 to 24; once there it stays
    // there.
    number = std::min(number * 10 + unsigned(c - '0'), 100u);
  }
  if (number < 1 || number > 24) return std::nullopt;
  return fmt::format("F{}", number);
}

}  // namespace

std::string Shortcut::to_string() const {
  std::string out;
  for (auto [bit, name] :
       {std::pair{kCtrl, "Ctrl"}, {kAlt, "Alt"}, {kShift, "Shift"}, {kSuper, "Super"}})
    if (modifiers & bit) out += fmt::format("{}+", name);
  return out + key;
}

Result<Shortcut> parse_shortcut(std::string_view text) {
  if (text.empty()) return fail("Empty shortcut");
  Shortcut shortcut;
  size_t start = 0;
  while (true) {
    const size_t plus = text.find('+', start);
    const std::string_view piece =
        text.substr(start, plus == std::string_view::npos ? plus : plus - start);
    // The piece after the last plus is always the key, so "Ctrl+" fails with an empty key and
    // "S+Ctrl" with the unknown modifier "S".
    if (plus == std::string_view::npos) {
      auto key = normalise_key(piece);
      if (!key) return fail(fmt::format("Unknown key \"{}\"", piece));
      shortcut.key = std::move(*key);
      return shortcut;
    }
    const auto* found = std::ranges::find_if(kModifierNames, [&](const auto& entry) {
      return equals_ignoring_case(piece, entry.first);
    });
    if (found == kModifierNames.end()) return fail(fmt::format("Unknown modifier \"{}\"", piece));
    // Checked by bit, not by name, so "Ctrl+Control+S" is refused too.
    if (shortcut.modifiers & found->second)
      return fail(fmt::format("Repeated modifier \"{}\"", piece));
    shortcut.modifiers |= found->second;
    start = plus + 1;
  }
}

}  // namespace bm::shell
