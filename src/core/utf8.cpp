#include "core/utf8.hpp"

#include <algorithm>
#include <cstdint>

namespace bm {

namespace {

bool in(uint8_t b, uint8_t lo, uint8_t hi) {
  return b >= lo && b <= hi;
}

// A well-formed sequence's length and the range of its second byte, by its
// first byte (Unicode table 3-7); length 0 for a byte that cannot start one.
struct Lead {
  size_t length;
  uint8_t lo, hi;
};

Lead lead_of(uint8_t b) {
  if (b < 0x80) return {1, 0, 0};
  if (in(b, 0xC2, 0xDF)) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (in(b, 0xE1, 0xEF)) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  if (in(b, 0xF1, 0xF3)) return {4, 0x80, 0xBF};
  return {0, 0, 0};
}

struct Prefix {
  size_t valid;   // bytes at s[i] that can begin a well-formed sequence
  size_t length;  // the length its first byte announces (0: none)
};

Prefix prefix_at(std::string_view s, size_t i) {
  const auto [length, lo, hi] = lead_of(uint8_t(s[i]));
  size_t valid = length ? 1 : 0;
  while (valid > 0 && valid < length && i + valid < s.size()) {
    const auto b = uint8_t(s[i + valid]);
    if (!(valid == 1 ? in(b, lo, hi) : in(b, 0x80, 0xBF))) break;
    ++valid;
  }
  return {valid, length};
}

}  // namespace

size_t utf8_sequence_length(std::string_view s, size_t i) {
  const Prefix p = prefix_at(s, i);
  return p.length != 0 && p.valid == p.length ? p.length : 0;
}

bool is_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t n = utf8_sequence_length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string replace_ill_formed_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const Prefix p = prefix_at(bytes, i);
    if (p.length != 0 && p.valid == p.length) {
      out.append(bytes.substr(i, p.length));
      i += p.length;
    } else {
      out.append("\xEF\xBF\xBD");
      i += std::max<size_t>(p.valid, 1);
    }
  }
  return out;
}

}  // namespace bm
