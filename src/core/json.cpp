/*
 * Reads JSON text strictly into Json values and writes them back, with parse errors that carry a
 * line and column. The parse functions each run one Reader over the text; it descends recursively
 * and stops at the first fault, whose message stays in error_. When a JsonNode tree is asked for,
 * it grows beside the value and is linked to it only after the value has reached its final place
 * on the heap. Writing goes through write_value, which appends to one string. The json_to_
 * functions convert a single value or fail with a message built from describe_unexpected.
 */
#include "core/json.hpp"
#include "core/json_syntax.hpp"
#include "core/utf8.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

namespace bm {

namespace {

using namespace json_syntax;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes a code point that is not a surrogate; unicode_escape rejects or pairs those first. The
// branch picks the byte count, the lead byte takes the top bits and each further byte six more:
// U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// The shortest decimal digits that read back as `value` (finite, not zero),
// with `point` such that value = 0.DIGITS x 10^point. Held in place: a
// project writes a hundred thousand of them.
struct ShortestDigits {
  // A double needs at most 17 significant digits to read back, so 24 places are enough.
  char text[24];
  int count = 0;
  int point = 0;
  std::string_view digits() const { return {text, size_t(count)}; }
};

// Lets to_chars find the digits in scientific form and takes that text apart: 12.5 gives
// "1.25e+01", so the digits are 125, the exponent is 1 and point is 2, for 0.125 x 10^2. The sign
// is dropped here and left to the caller.
ShortestDigits shortest_digits(double value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  std::string_view text(buf, size_t(res.ptr - buf));  // "d.ddde+XX"
  const size_t e = text.find('e');
  ShortestDigits out;
  for (char c : text.substr(0, e))
    if (c != '.') out.text[out.count++] = c;
  int exponent = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
  out.point = exponent + 1;
  return out;
}

// Plain positional notation without an exponent, as the messages quote a
// float: 100000000000000000000 for 1e20, 0.0000001 for 1e-7.
std::string plain_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out = std::signbit(value) ? "-" : "";
  if (value == 0) return out + "0";
  const ShortestDigits shortest = shortest_digits(value);
  const std::string digits(shortest.digits());
  const int n = shortest.count;
  const int point = shortest.point;
  // point says where the decimal point falls among the n digits: 1e-7 has point -6 and takes six
  // zeros after "0.", 1e20 has point 21 and takes 20 zeros after its digit, and 12.5 has point 2
  // and is split after "12".
  if (point <= 0) {
    out += "0." + std::string(size_t(-point), '0') + digits;
  } else if (point >= n) {
    out += digits + std::string(size_t(point - n), '0');
  } else {
    out += digits.substr(0, size_t(point)) + "." + digits.substr(size_t(point));
  }
  return out;
}

// The writers' float form: shortest round-trip digits, ".0" on whole numbers,
// an exponent only for very large or very small magnitudes (1e20, 1.5e-7).
void write_float(std::string& out, double value) {
  // JSON has no notation for NaN or the infinities, so they are written as null and read back as
  // null rather than as a number.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Between these magnitudes the form is the plain shortest one, which
  // to_chars gives directly (a whole number then takes ".0").
  if (const double magnitude = std::fabs(value); magnitude >= 1e-4 && magnitude < 1e15) {
    // The longest text here is a sign, "0.000" and 17 digits, 23 characters, so the buffer cannot
    // run out.
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    const std::string_view text(buf, size_t(res.ptr - buf));
    out += text;
    if (text.find('.') == std::string_view::npos) out += ".0";
    return;
  }
  // Only zero and magnitudes below 1e-4 or from 1e15 up get here. The sign comes from signbit, so
  // negative zero becomes "-0.0" and keeps its sign when read back.
  if (std::signbit(value)) out += '-';
  if (value == 0) {
    out += "0.0";
    return;
  }
  const ShortestDigits shortest = shortest_digits(value);
  const std::string_view digits = shortest.digits();
  const int n = shortest.count;
  const int point = shortest.point;
  // 1e15 has point 16 and is still written out in full as 1000000000000000.0, while 1e16 has point
  // 17 and falls through to the exponent form.
  if (point >= n && point <= 16) {
    out += digits;
    out.append(size_t(point - n), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, size_t(point));
    out += '.';
    out += digits.substr(size_t(point));
  } else if (point > -5 && point <= 0) {
    // 1e-5 has point -4 and becomes 0.00001; 1e-6 has point -5 and is left to the exponent form.
    out += "0.";
    out.append(size_t(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out += digits.substr(1);
    }
    // The exponent form has one digit before the point instead of none, so its exponent is one
    // less: 1.5e-7 is held as digits 15 with point -6 and is written with -7.
    char exponent[8];
    auto written = std::to_chars(exponent, exponent + sizeof exponent, point - 1);
    out += 'e';
    out.append(exponent, written.ptr);
  }
}

// Appends UTF-8 text, malformed bytes as U+FFFD; `escape(out, code_point)`
// appends an escape and returns true, or returns false to keep the character.
template <class Escape>
void append_escaped(std::string& out, std::string_view s, Escape escape) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = utf8_sequence_length(s, i);
    if (n == 0) {
      // Only one byte is skipped, so each malformed byte gets its own U+FFFD and reading resumes
      // at the very next byte.
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    // The mask strips the length bits from the lead byte: n = 3 gives 0x7F >> 3 = 0x0F, the four
    // payload bits. Each continuation byte then adds six bits.
    uint32_t cp = n == 1 ? uint8_t(s[i]) : uint8_t(s[i]) & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) cp = cp << 6 | (uint8_t(s[i + k]) & 0x3F);
    if (!escape(out, cp)) out.append(s.substr(i, n));
    i += n;
  }
}

// The escapes that JSON strings and debug strings share.
const char* common_escape(uint32_t cp) {
  switch (cp) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return nullptr;
  }
}

// Quoted JSON string: quotation mark, backslash and control characters
// escaped, everything else written as UTF-8 (so every written text reads back).
void write_string(std::string& out, std::string_view s) {
  // Keys and most texts are plain ASCII that needs no escape: copied whole.
  bool plain = true;
  for (char c : s) plain &= uint8_t(c) >= 0x20 && uint8_t(c) < 0x80 && c != '"' && c != '\\';
  if (plain) {
    out += '"';
    out += s;
    out += '"';
    return;
  }
  out += '"';
  append_escaped(out, s, [](std::string& out, uint32_t cp) {
    if (const char* escape = common_escape(cp)) {
      out += escape;
    } else if (cp == '\b') {
      out += "\\b";
    } else if (cp == '\f') {
      out += "\\f";
    } else if (cp < 0x20) {
      out += fmt::format("\\u{:04x}", cp);
    } else {
      return false;
    }
    return true;
  });
  out += '"';
}

template <class Int>
void append_integer(std::string& out, Int value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

// indent < 0: compact.
void write_value(std::string& out, const Json& v, int indent, int depth) {
  // Only called when indent is 0 or more; a negative indent would turn into a huge count of
  // spaces.
  const auto newline = [&](int level) {
    out += '\n';
    out.append(size_t(indent * level), ' ');
  };
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      break;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case Json::value_t::number_unsigned:
      append_integer(out, v.get<uint64_t>());
      break;
    case Json::value_t::number_integer:
      append_integer(out, v.get<int64_t>());
      break;
    case Json::value_t::number_float:
      write_float(out, v.get<double>());
      break;
    case Json::value_t::string:
      write_string(out, v.get_ref<const std::string&>());
      break;
    // Bytes are written as a compact array of numbers, in pretty output too, so binary data reads
    // back as an ordinary array.
    case Json::value_t::binary: {
      out += '[';
      bool first = true;
      for (uint8_t b : v.get_binary()) {
        if (!first) out += ',';
        first = false;
        out += std::to_string(b);
      }
      out += ']';
      break;
    }
    case Json::value_t::array: {
      out += '[';
      if (v.empty()) {
        out += ']';
        break;
      }
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        if (indent >= 0) newline(depth + 1);
        write_value(out, item, indent, depth + 1);
      }
      if (indent >= 0) newline(depth);
      out += ']';
      break;
    }
    case Json::value_t::object: {
      out += '{';
      if (v.empty()) {
        out += '}';
        break;
      }
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out += ',';
        first = false;
        if (indent >= 0) newline(depth + 1);
        write_string(out, key);
        out += indent >= 0 ? ": " : ":";
        write_value(out, item, indent, depth + 1);
      }
      if (indent >= 0) newline(depth);
      out += '}';
      break;
    }
  }
}

// Strict reader. Positions follow one rule: a fault is reported at the last
// character consumed (`error`), or at the character looked at but not taken
// (`peek_error`). Columns count bytes; line breaks are LF.
class Reader {
 public:
  // `refuse_repeats` makes a repeated key an error at any depth instead of letting the last value
  // win. A Reader serves for one document: position, depth and the stacks are not reset, and after
  // a failure they stay where the fault left them.
  explicit Reader(std::string_view text, bool refuse_repeats = false)
      : s_(text), refuse_repeats_(refuse_repeats) {}

  // `value_complete` tells, on failure, whether a whole value was read
  // before the fault (which is then "trailing characters").
  Status document(Json& value, JsonNode* node, bool* value_complete = nullptr) {
    if (!parse_value(value, node)) return fail(error_);
    // Trailing text is looked for only after a whole value, so `value` is already complete when
    // *value_complete is set; parse_json_prefix relies on this to keep the value despite the
    // failure.
    if (skip_ws()) {
      if (value_complete) *value_complete = true;
      peek_error("trailing characters");
      return fail(error_);
    }
    return {};
  }

 private:
  // Position of index i: the line it is on and the bytes before it on that line.
  JsonPos position_of(size_t i) const {
    // Scans from the start of the text, which is affordable because the first fault ends the
    // parse. line_ would not do here: it is advanced in skip_ws alone, and a fault may have
    // consumed a line break elsewhere, such as a raw one inside a string.
    JsonPos pos{1, 0};
    size_t line_start = 0;
    for (size_t k = 0; k < i; ++k) {
      if (s_[k] == '\n') {
        ++pos.line;
        line_start = k + 1;
      }
    }
    pos.column = uint32_t(i - line_start);
    return pos;
  }
  // The same for an index on the current line (no line break before it unseen).
  JsonPos fast_position(size_t i) const { return {line_, uint32_t(i - line_start_)}; }

  // i_ is already past the last character taken, so the bytes before it on the line are that
  // character's column counted from 1. Returns false so that a parse method can report and give up
  // in one statement.
  bool error(std::string_view message) {
    error_ = with_position(std::string(message), position_of(i_));
    return false;
  }
  bool peek_error(std::string_view message) {
    error_ = with_position(std::string(message), position_of(std::min(s_.size(), i_ + 1)));
    return false;
  }

  bool at_end() const { return i_ >= s_.size(); }

  // Skips white space; true when a character follows.
  bool skip_ws() {
    while (i_ < s_.size() && is_ws(s_[i_])) {
      if (s_[i_] == '\n') {
        ++line_;
        line_start_ = i_ + 1;
      }
      ++i_;
    }
    return i_ < s_.size();
  }

  bool parse_value(Json& out, JsonNode* node) {
    if (!skip_ws()) return peek_error("EOF while parsing a value");
    // A column counts the bytes up to and including a character, so begin uses i_ + 1 for one not
    // yet taken and end uses i_ for the last one taken. For 12 at the start of a line, begin is
    // column 1 and end is column 2.
    if (node) node->begin = fast_position(i_ + 1);
    bool ok = false;
    switch (s_[i_]) {
      case 'n':
        ++i_;
        ok = ident("ull");
        out = nullptr;
        break;
      case 't':
        ++i_;
        ok = ident("rue");
        out = true;
        break;
      case 'f':
        ++i_;
        ok = ident("alse");
        out = false;
        break;
      case '-':
        ++i_;
        ok = number(out, false);
        break;
      case '"': {
        ++i_;
        std::string text;
        ok = string(text);
        out = std::move(text);
        break;
      }
      case '[':
      case '{':
        // The count drops on entry and is restored on leaving, so it limits nesting, and with it
        // the recursion on the call stack, but not the number of containers. The container that
        // brings it to zero is refused, which leaves kMaxDepth - 1 levels usable.
        if (--depth_left_ == 0) return peek_error("recursion limit exceeded");
        ++i_;
        ok = s_[i_ - 1] == '[' ? array(out, node) : object(out, node);
        ++depth_left_;
        break;
      default:
        if (is_digit(s_[i_])) {
          ok = number(out, true);
          break;
        }
        return peek_error("expected value");
    }
    if (!ok) return false;
    if (node) node->end = fast_position(i_);
    return true;
  }

  bool ident(std::string_view rest) {
    for (char expected : rest) {
      if (at_end()) return error("EOF while parsing a value");
      if (s_[i_++] != expected) return error("expected ident");
    }
    return true;
  }

  // After an optional '-'.
  bool number(Json& out, bool positive) {
    // The token must include the sign that parse_value already took, because float_value reads it
    // again from the text.
    const size_t start = positive ? i_ : i_ - 1;
    if (at_end()) return error("EOF while parsing a value");
    const char first = s_[i_++];
    uint64_t significand = 0;
    bool fits = true;
    if (first == '0') {
      if (!at_end() && is_digit(s_[i_])) return peek_error("invalid number");
    } else if (first >= '1' && first <= '9') {
      significand = uint64_t(first - '0');
      while (!at_end() && is_digit(s_[i_])) {
        const uint64_t digit = uint64_t(s_[i_] - '0');
        // Tested before multiplying, so significand never wraps. After 1844674407370955161 a digit
        // 5 still fits and gives the 64-bit maximum, while a 6 does not. The remaining digits are
        // still consumed and the number becomes a float.
        if (fits && significand > (std::numeric_limits<uint64_t>::max() - digit) / 10) fits = false;
        if (fits) significand = significand * 10 + digit;
        ++i_;
      }
    } else {
      return error("invalid number");
    }
    bool is_float = !fits;
    if (!at_end() && s_[i_] == '.') {
      is_float = true;
      ++i_;
      if (at_end()) return peek_error("EOF while parsing a value");
      if (!is_digit(s_[i_])) return peek_error("invalid number");
      while (!at_end() && is_digit(s_[i_])) ++i_;
    }
    if (!at_end() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      ++i_;
      const bool negative_exponent = !at_end() && s_[i_] == '-';
      if (!at_end() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (at_end()) return error("EOF while parsing a value");
      if (!is_digit(s_[i_])) {
        ++i_;
        return error("invalid number");
      }
      // An exponent beyond 32 bits is out of range at the digit that makes it
      // so, unless the number is zero or the exponent negative (then it is 0).
      int32_t exponent = 0;
      bool huge = false;
      while (!at_end() && is_digit(s_[i_])) {
        const int32_t digit = s_[i_++] - '0';
        if (huge) continue;
        // 214748364 followed by 7 is the 32-bit maximum and fits; followed by 8 it is too large.
        if (exponent > (std::numeric_limits<int32_t>::max() - digit) / 10) {
          if (!negative_exponent && has_nonzero_digit(s_.substr(start, i_ - start)))
            return error("number out of range");
          huge = true;
          continue;
        }
        exponent = exponent * 10 + digit;
      }
      if (huge) {
        out = positive ? 0.0 : -0.0;
        return true;
      }
    }
    if (!is_float) {
      // Non-negative whole numbers are kept as unsigned and negative ones as signed, so integers
      // from -2^63 to 2^64 - 1 are held exactly.
      if (positive) {
        out = significand;
        return true;
      }
      // -0 is a float, as are negatives beyond the 64-bit range.
      if (significand != 0 && significand <= uint64_t{1} << 63) {
        // Negating in unsigned arithmetic also covers -9223372036854775808, whose magnitude has no
        // positive int64_t.
        out = int64_t(0 - significand);
        return true;
      }
    }
    return float_value(out, s_.substr(start, i_ - start));
  }

  // Whether the digits before the exponent are not all zero.
  static bool has_nonzero_digit(std::string_view token) {
    for (char c : token) {
      if (c == 'e' || c == 'E') break;
      if (c >= '1' && c <= '9') return true;
    }
    return false;
  }

  bool float_value(Json& out, std::string_view token) {
    double value = 0;
    auto res = std::from_chars(token.data(), token.data() + token.size(), value);
    // from_chars reports overflow and underflow alike and leaves value alone, so the magnitude
    // decides: 1e400 gives 1 + 400 and is an error, 1e-400 gives 1 - 400 and becomes zero with the
    // token's sign.
    if (res.ec == std::errc::result_out_of_range) {
      if (decimal_magnitude(token) > 0) return error("number out of range");
      value = token[0] == '-' ? -0.0 : 0.0;  // underflow
    }
    out = value;
    return true;
  }

  // Roughly log10 of a syntactically valid number token; only its sign is used,
  // to tell overflow from underflow.
  static int64_t decimal_magnitude(std::string_view token) {
    int64_t digits_before_point = 0;
    int64_t leading_fraction_zeros = 0;
    bool seen_nonzero = false, in_fraction = false;
    size_t k = token[0] == '-' ? 1 : 0;
    for (; k < token.size() && token[k] != 'e' && token[k] != 'E'; ++k) {
      if (token[k] == '.') {
        in_fraction = true;
      } else if (!seen_nonzero && token[k] == '0') {
        if (in_fraction) ++leading_fraction_zeros;
      } else {
        seen_nonzero = true;
        if (!in_fraction) ++digits_before_point;
      }
    }
    int64_t exponent = 0;
    if (k < token.size()) {
      ++k;
      const bool negative = token[k] == '-';
      if (token[k] == '+' || token[k] == '-') ++k;
      for (; k < token.size(); ++k)
        exponent = std::min<int64_t>(exponent * 10 + (token[k] - '0'), 1 << 30);
      if (negative) exponent = -exponent;
    }
    return (digits_before_point > 0 ? digits_before_point : -leading_fraction_zeros) + exponent;
  }

  // After the opening quotation mark.
  bool string(std::string& out) {
    // Whole runs between escapes are copied at once: start marks the first byte not yet in `out`,
    // and must be moved past each escape or its raw text would be copied as well.
    size_t start = i_;
    while (true) {
      while (i_ < s_.size() && s_[i_] != '"' && s_[i_] != '\\' && uint8_t(s_[i_]) >= 0x20) ++i_;
      if (at_end()) return error("EOF while parsing a string");
      const char c = s_[i_];
      out.append(s_.substr(start, i_ - start));
      ++i_;
      if (c == '"') {
        // Checked once on the finished text. The escapes add only valid UTF-8, since
        // unicode_escape lets no lone surrogate through, so a failure here comes from the raw
        // bytes.
        if (!is_utf8(out)) return error("invalid unicode code point");
        return true;
      }
      if (c != '\\')
        return error("control character (\\u0000-\\u001F) found while parsing a string");
      if (!escape(out)) return false;
      start = i_;
    }
  }

  bool escape(std::string& out) {
    if (at_end()) return error("EOF while parsing a string");
    switch (s_[i_++]) {
      case '"':
        out += '"';
        return true;
      case '\\':
        out += '\\';
        return true;
      case '/':
        out += '/';
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        return unicode_escape(out);
      default:
        return error("invalid escape");
    }
  }

  bool hex4(uint32_t& value) {
    if (s_.size() - i_ < 4) {
      i_ = s_.size();
      return error("EOF while parsing a string");
    }
    value = 0;
    bool ok = true;
    // A bad digit counts as 0 and all four are taken before failing, so the error points at the
    // fourth character and not at the bad one.
    for (int k = 0; k < 4; ++k) {
      const int h = hex_value(s_[i_ + size_t(k)]);
      ok = ok && h >= 0;
      value = value * 16 + uint32_t(h < 0 ? 0 : h);
    }
    i_ += 4;
    return ok || error("invalid escape");
  }

  // After "\u". Surrogates must come as a leading and trailing pair.
  bool unicode_escape(std::string& out) {
    uint32_t n = 0;
    if (!hex4(n)) return false;
    if (n >= 0xDC00 && n <= 0xDFFF) return error("lone leading surrogate in hex escape");
    if (n < 0xD800 || n > 0xDBFF) {
      append_utf8(out, n);
      return true;
    }
    for (char expected : {'\\', 'u'}) {
      if (at_end()) return error("EOF while parsing a string");
      if (s_[i_++] != expected) return error("unexpected end of hex escape");
    }
    uint32_t n2 = 0;
    if (!hex4(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return error("lone leading surrogate in hex escape");
    // Each half carries ten bits above its base: D83D and DE00 give 0x3D << 10 | 0x200 = 0xF600,
    // and adding 0x10000 makes U+1F600.
    append_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return true;
  }

  // After '['. Items gather on a stack every level shares, then move into an
  // array of exactly their number: a growing array would move them at each step.
  bool array(Json& out, JsonNode* node) {
    // Items of the enclosing arrays lie below base. A nested array cuts the stack back to its own
    // base before it returns, so when this one closes, everything from base on belongs to it. A
    // failed parse leaves its items there, as the Reader is then finished.
    const size_t base = items_.size();
    bool first = true;
    while (true) {
      if (!skip_ws()) return peek_error("EOF while parsing a list");
      if (s_[i_] == ']') break;
      if (first) {
        first = false;
      } else if (s_[i_] == ',') {
        ++i_;
        if (!skip_ws()) return peek_error("EOF while parsing a value");
        if (s_[i_] == ']') return peek_error("trailing comma");
      } else {
        return peek_error("expected `,` or `]`");
      }
      // Read into a local and not straight into items_, because a nested array may grow items_ and
      // move its elements.
      Json item;
      // The pointer holds only until the next emplace_back on this list; the nested parse adds to
      // the child's own lists, so it stays valid for that call.
      JsonNode* child = node ? &node->items.emplace_back() : nullptr;
      if (!parse_value(item, child)) return false;
      items_.push_back(std::move(item));
    }
    ++i_;
    out = Json::array();
    auto& items = out.get_ref<Json::array_t&>();
    items.reserve(items_.size() - base);
    for (size_t k = base; k < items_.size(); ++k) items.push_back(std::move(items_[k]));
    items_.resize(base);
    return true;
  }

  // After '{'. Every member is kept in `node`; the value keeps the last of a
  // repeated key at the place of its first occurrence. Members gather on a
  // shared stack too, then move into an object of exactly their number.
  bool object(Json& out, JsonNode* node) {
    const size_t base = members_.size();
    std::unordered_map<std::string, size_t> index;
    // With {"a":1,"b":2,"a":3} the value becomes {"a":3,"b":2}. The three members get slots 0, 1
    // and 0; the first takes the displaced 1 as its own, and occupant[0] changes from 0 to 2, so
    // that a further repeat would hand the 3 to the third member.
    std::vector<size_t> occupant;  // slot -> the member whose value is there now
    bool first = true;
    while (true) {
      if (!skip_ws()) return peek_error("EOF while parsing an object");
      if (s_[i_] == '}') break;
      if (s_[i_] == ',' && !first) {
        ++i_;
        if (!skip_ws()) return peek_error("EOF while parsing a value");
      } else if (first) {
        first = false;
      } else {
        return peek_error("expected `,` or `}`");
      }
      // An empty object has left the loop above, so a closing brace here can only follow a comma.
      if (s_[i_] == '}') return peek_error("trailing comma");
      if (s_[i_] != '"') return peek_error("key must be a string");
      ++i_;
      std::string key;
      if (!string(key)) return false;
      const bool more = skip_ws();
      // Taken with i_ at the colon, so it is the position just before the colon, after any white
      // space that follows the key.
      const JsonPos key_end = fast_position(i_);
      if (!more) return peek_error("EOF while parsing an object");
      if (s_[i_] != ':') return peek_error("expected `:`");
      ++i_;
      Json value;
      JsonMember* member = nullptr;
      if (node) {
        member = &node->members.emplace_back();
        member->key = key;
        member->key_end = key_end;
      }
      if (!parse_value(value, member ? &member->node : nullptr)) return false;
      const size_t count = members_.size() - base;
      Json earlier;
      const size_t slot = store_member(base, index, std::move(key), std::move(value), earlier);
      // A slot below the earlier count means the key was there already. The test comes after the
      // value was read, so a fault inside the repeated value is reported first.
      if (refuse_repeats_ && slot < count) {
        error_ = with_position(fmt::format("duplicate field `{}`", members_[base + slot].first),
                               key_end);
        return false;
      }
      if (member) {
        member->slot = slot;
        const size_t at = node->members.size() - 1;
        if (slot < count) {
          // The value gives way to the repeat; the earlier member keeps its own.
          node->members[occupant[slot]].node.own = std::make_unique<Json>(std::move(earlier));
          occupant[slot] = at;
        } else {
          occupant.push_back(at);
        }
      }
    }
    ++i_;
    out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    members.reserve(members_.size() - base);
    // store_member has already folded repeats, so the members are appended without another key
    // search, in slot order, which link relies on.
    for (size_t k = base; k < members_.size(); ++k)
      members.emplace_back(std::move(members_[k].first), std::move(members_[k].second));
    members_.resize(base);
    return true;
  }

  // The slot of `key` among the members gathered from `base` on; a repeated
  // key's earlier value is moved to `earlier`.
  size_t store_member(size_t base, std::unordered_map<std::string, size_t>& index,
                      std::string&& key, Json&& value, Json& earlier) {
    // Small objects are searched key by key, which saves building the hash map. From
    // kLinearKeySearch members on, the first call fills the index with all gathered so far and
    // later ones only add to it. Slots are counted from base, so they stay valid when members_
    // grows.
    const size_t count = members_.size() - base;
    if (count < kLinearKeySearch) {
      for (size_t k = 0; k < count; ++k) {
        auto& [existing, slot] = members_[base + k];
        if (existing == key) {
          earlier = std::exchange(slot, std::move(value));
          return k;
        }
      }
    } else {
      if (index.empty())
        for (size_t k = 0; k < count; ++k) index.emplace(members_[base + k].first, k);
      if (auto found = index.find(key); found != index.end()) {
        auto& slot = members_[base + found->second].second;
        earlier = std::exchange(slot, std::move(value));
        return found->second;
      }
      // Must come before the emplace_back below, which moves the key away.
      index.emplace(key, count);
    }
    members_.emplace_back(std::move(key), std::move(value));
    return count;
  }

  std::string_view s_;
  size_t i_ = 0;
  uint32_t line_ = 1;
  size_t line_start_ = 0;
  int depth_left_ = kMaxDepth;
  bool refuse_repeats_ = false;
  std::string error_;
  // Values of the arrays and objects being read, innermost last.
  std::vector<Json> items_;
  std::vector<std::pair<std::string, Json>> members_;
};

// Text as a Rust-style debug string: quoted, with \" \\ \n \r \t \0 and
// \u{..} for the other control characters (C0, DEL and C1).
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  append_escaped(out, s, [](std::string& out, uint32_t cp) {
    if (const char* escape = common_escape(cp)) {
      out += escape;
    } else if (cp == 0) {
      out += "\\0";
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      out += fmt::format("\\u{{{:x}}}", cp);
    } else {
      return false;
    }
    return true;
  });
  return out + "\"";
}

template <class U>
Result<U> json_to_unsigned(const Json& value, std::string_view expected) {
  // A whole number out of range is an invalid value, as 300 or -1 is for u8; a float, even 1.0, is
  // an invalid type.
  if (value.is_number_unsigned()) {
    const auto v = value.get<uint64_t>();
    if (v <= std::numeric_limits<U>::max()) return U(v);
    return fail(invalid_value(value, expected));
  }
  if (value.is_number_integer()) {
    const auto v = value.get<int64_t>();
    if (v >= 0 && uint64_t(v) <= std::numeric_limits<U>::max()) return U(v);
    return fail(invalid_value(value, expected));
  }
  return fail(invalid_type(value, expected));
}

// Points every node at its value inside `value`, once the tree no longer moves.
void link(JsonNode& node, const Json& value) {
  // For a member displaced by a repeat, `value` is the later value in the same slot, while its
  // children were read from the value it keeps in own. That is why the walk goes through
  // node.value() and not `value`.
  node.shared = &value;
  const Json& held = node.value();
  if (held.is_array()) {
    for (size_t i = 0; i < node.items.size(); ++i) link(node.items[i], held[i]);
  } else if (held.is_object()) {
    const auto& members = held.get_ref<const Json::object_t&>();
    for (JsonMember& member : node.members) link(member.node, members.begin()[member.slot].second);
  }
}

void own_document(JsonNode& node, Json value) {
  // Moving the JsonNode afterwards moves only the pointer, so the addresses that link stores stay
  // valid when the document is returned.
  node.own = std::make_unique<Json>(std::move(value));
  link(node, *node.own);
}

}  // namespace

Result<JsonNode> parse_json_document(std::string_view text) {
  JsonNode node;
  Json value;
  Reader reader(text);
  if (auto ok = reader.document(value, &node); !ok) return fail(ok.error());
  own_document(node, std::move(value));
  return node;
}

namespace detail {

Result<JsonPrefix> parse_json_prefix(std::string_view text) {
  JsonPrefix prefix;
  Json value;
  bool value_complete = false;
  Reader reader(text);
  if (auto ok = reader.document(value, &prefix.node, &value_complete); !ok) {
    // A fault before the value was whole is a plain failure; `12 x` still yields 12, with the
    // complaint about the x kept in trailing_fault.
    if (!value_complete) return fail(ok.error());
    prefix.trailing_fault = ok.error();
  }
  own_document(prefix.node, std::move(value));
  return prefix;
}

}  // namespace detail

Result<Json> parse_json(std::string_view text) {
  Json value;
  Reader reader(text);
  if (auto ok = reader.document(value, nullptr); !ok) return fail(ok.error());
  return value;
}

Result<Json> parse_json_unique(std::string_view text) {
  Json value;
  Reader reader(text, true);
  if (auto ok = reader.document(value, nullptr); !ok) return fail(ok.error());
  return value;
}

std::string describe_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<uint64_t>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<int64_t>());
    case Json::value_t::number_float: {
      const double v = value.get<double>();
      std::string text = plain_float(v);
      // plain_float writes 2.0 as 2; the ".0" tells it apart from an integer in the message. NaN
      // and the infinities stay as words.
      if (std::isfinite(v) && text.find('.') == std::string::npos) text += ".0";
      return fmt::format("floating point `{}`", text);
    }
    case Json::value_t::string:
      return "string " + debug_quoted(value.get_ref<const std::string&>());
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
  }
  return "null";
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(value), expected);
}

std::string invalid_value(const Json& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_unexpected(value), expected);
}

std::string with_position(std::string message, JsonPos pos) {
  return fmt::format("{} at line {} column {}", message, pos.line, pos.column);
}

Result<std::string> json_to_string(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return fail(invalid_type(value, "a string"));
}

Result<bool> json_to_bool(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  return fail(invalid_type(value, "a boolean"));
}

Result<uint8_t> json_to_u8(const Json& value) {
  return json_to_unsigned<uint8_t>(value, "u8");
}
Result<uint32_t> json_to_u32(const Json& value) {
  return json_to_unsigned<uint32_t>(value, "u32");
}
Result<uint64_t> json_to_u64(const Json& value) {
  return json_to_unsigned<uint64_t>(value, "u64");
}

Result<double> json_to_f64(const Json& value) {
  // Integers are accepted as well; beyond 2^53 they may be rounded to a nearby double.
  if (value.is_number()) return value.get<double>();
  return fail(invalid_type(value, "f64"));
}

std::string write_json(const Json& value) {
  std::string out;
  write_value(out, value, -1, 0);
  return out;
}

void append_json(std::string& out, const Json& value) {
  // Adds after what `out` already holds, so a caller can build a larger text without a temporary
  // string for each part.
  write_value(out, value, -1, 0);
}

void append_json_string(std::string& out, std::string_view text) {
  write_string(out, text);
}

std::string write_json_pretty(const Json& value) {
  std::string out;
  write_value(out, value, 2, 0);
  return out;
}

}  // namespace bm
