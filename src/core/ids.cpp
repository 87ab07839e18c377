/*
 * Makes random identifiers and parses or checks their text. new_id draws 16 random bytes, stamps
 * the version and variant bits and prints them with format_uuid. is_canonical_id parses leniently
 * and formats again, so format_uuid alone decides what the canonical form looks like.
 */
#include "core/ids.hpp"

#include "core/random.hpp"

namespace bm {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 32 hex digits, with hyphens at the hyphenated form's places when `hyphens`.
std::optional<Uuid> parse_digits(std::string_view text, bool hyphens) {
  // Callers pass exactly 32 characters without hyphens or 36 with them; `out` has room for just
  // those 32 digits, so a longer text would write past its end.
  Uuid out{};
  size_t digit = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (hyphens && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int v = hex_digit(text[i]);
    if (v < 0) return std::nullopt;
    // The high digit comes first: "4f" gives 4, then 4 << 4 | 15 = 0x4F.
    out[digit / 2] = uint8_t(out[digit / 2] << 4 | v);
    ++digit;
  }
  return out;
}

}  // namespace

std::string new_id() {
  Uuid bytes{};
  random_bytes(bytes);
  bytes[6] = uint8_t((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return format_uuid(bytes);
}

std::string format_uuid(const Uuid& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
  return out;
}

bool is_canonical_id(std::string_view text) {
  const auto parsed = parse_uuid_lenient(text);
  return parsed && format_uuid(*parsed) == text;
}

std::optional<Uuid> parse_uuid_lenient(std::string_view text) {
  if (text.size() == 32) return parse_digits(text, false);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}')
    return parse_digits(text.substr(1, 36), true);
  if (text.size() == 45 && text.starts_with("urn:uuid:")) return parse_digits(text.substr(9), true);
  if (text.size() == 36) return parse_digits(text, true);
  return std::nullopt;
}

}  // namespace bm
