#pragma once
// The one reading of UTF-8 that every module shares: well-formed as Unicode
// defines it (no overlong forms, surrogates or code points above U+10FFFF).
#include <cstddef>
#include <string>
#include <string_view>

namespace bm {

// Length of the well-formed sequence at s[i], or 0 when the bytes there are
// not one (cut short by the end included).
size_t utf8_sequence_length(std::string_view s, size_t i);

// Whether every byte belongs to a well-formed sequence.
bool is_utf8(std::string_view text);

// Well-formed text as it is; each maximal ill-formed part (a lead byte and the
// continuation bytes that could still have completed it, or one stray byte)
// becomes one U+FFFD.
std::string replace_ill_formed_utf8(std::string_view bytes);

}  // namespace bm
