#pragma once
// What the tree reader and the index over a text share, so that they accept
// the same texts.
#include <cstddef>

namespace bm::json_syntax {

// Nesting deeper than this is refused instead of exhausting the stack.
inline constexpr int kMaxDepth = 128;
// Objects with more members than this get a hash index for the repeated-key check.
inline constexpr size_t kLinearKeySearch = 32;

inline bool is_ws(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}
inline bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace bm::json_syntax
