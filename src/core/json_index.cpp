/*
 * Scans a JSON text once into a flat vector of tokens in text order, without building a value
 * tree. A token records its kind and byte range, the index of the token after its whole subtree
 * and, for filled arrays and objects, a count. Tokens marked `slow` are decoded by the tree reader
 * whenever they are read; the accessors at the end take the others straight from the text, which
 * must therefore outlive the index. If the scan refuses the text, the tree reader parses it again
 * to supply the error message.
 */
#include "core/json_index.hpp"

#include <charconv>
#include <deque>
#include <limits>
#include <unordered_set>

#include "core/json_syntax.hpp"
#include "core/utf8.hpp"

namespace bm {

namespace {

using namespace json_syntax;

// Integers of up to this many digits fit every integer type of the tree;
// plain fractions up to this length can neither overflow nor underflow to a
// fault. Longer numbers, and those with an exponent, are read by the tree
// reader, which knows their edge cases.
constexpr size_t kPlainIntegerDigits = 18;
constexpr size_t kPlainFloatLength = 64;

// The tree reader's value of one token, which the scan found well formed.
Json slow_value(std::string_view token) {
  auto value = parse_json(token);
  return value ? std::move(*value) : Json();
}

// Recursive descent with `i_` as the one cursor: a reader starts on its token's first byte and
// leaves `i_` just past the last. The first false ends the whole scan, so failure paths restore
// nothing. Tokens are addressed by index because nested values grow the vector and can move its
// elements.
class Indexer {
 public:
  Indexer(std::string_view text, std::vector<JsonToken>& tokens) : s_(text), tokens_(tokens) {}

  bool document() {
    if (!value()) return false;
    skip_ws();
    return i_ == s_.size();
  }

 private:
  void skip_ws() {
    while (i_ < s_.size() && is_ws(s_[i_])) ++i_;
  }

  bool value() {
    skip_ws();
    if (i_ >= s_.size()) return false;
    const auto at = uint32_t(tokens_.size());
    tokens_.push_back({});
    tokens_[at].begin = uint32_t(i_);
    bool ok = false;
    switch (s_[i_]) {
      case 'n':
        ok = word("null", JsonToken::Kind::Null, at);
        break;
      case 't':
        ok = word("true", JsonToken::Kind::Boolean, at);
        break;
      case 'f':
        ok = word("false", JsonToken::Kind::Boolean, at);
        break;
      case '"':
        ok = string(at);
        break;
      case '[':
      case '{':
        // The container that brings the counter to zero is refused, so at most kMaxDepth - 1
        // levels nest; this also bounds the recursion.
        if (--depth_left_ == 0) return false;
        ok = s_[i_] == '[' ? array(at) : object(at);
        ++depth_left_;
        break;
      default:
        ok = (s_[i_] == '-' || is_digit(s_[i_])) && number(at);
    }
    if (!ok) return false;
    tokens_[at].end = uint32_t(i_);
    // Children were appended meanwhile, so this skips the subtree. `[1,{"a":2}]` gives array 0,
    // integer 1, object 2, key 3 and integer 4; `next` is 5 for the array and the object, 2 for
    // the first integer.
    tokens_[at].next = uint32_t(tokens_.size());
    return true;
  }

  // Compares only the word's own length: in `nullx` the `x` is left for the caller, which fails
  // because it expects a comma, a closing bracket or the end.
  bool word(std::string_view text, JsonToken::Kind kind, uint32_t at) {
    if (s_.substr(i_, text.size()) != text) return false;
    i_ += text.size();
    tokens_[at].kind = kind;
    return true;
  }

  // At the opening quotation mark.
  bool string(uint32_t at) {
    const size_t start = i_++;
    bool high = false, escaped = false;
    for (;;) {
      while (i_ < s_.size() && s_[i_] != '"' && s_[i_] != '\\' && uint8_t(s_[i_]) >= 0x20)
        high |= uint8_t(s_[i_++]) >= 0x80;
      if (i_ >= s_.size() || uint8_t(s_[i_]) < 0x20) return false;
      if (s_[i_] == '"') break;
      escaped = true;
      // Stepping over the backslash and the character after it keeps `\"` from ending the string.
      // A backslash as the last byte carries `i_` beyond the size, which the next line catches.
      i_ += 2;  // the escape's first character is checked below, with the rest
      if (i_ > s_.size()) return false;
    }
    ++i_;
    tokens_[at].kind = JsonToken::Kind::String;
    const std::string_view token = s_.substr(start, i_ - start);
    // Escapes (and what raw bytes spell next to them) are the tree reader's to judge.
    if (escaped) {
      tokens_[at].slow = true;
      return parse_json(token).has_value();
    }
    return !high || is_utf8(token.substr(1, token.size() - 2));
  }

  bool digits() {
    if (i_ >= s_.size() || !is_digit(s_[i_])) return false;
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    return true;
  }

  bool number(uint32_t at) {
    const size_t start = i_;
    if (s_[i_] == '-') ++i_;
    if (i_ >= s_.size()) return false;
    if (s_[i_] == '0') {
      ++i_;
      if (i_ < s_.size() && is_digit(s_[i_])) return false;
    } else if (!digits()) {
      return false;
    }
    const size_t whole_end = i_;
    bool fraction = false, exponent = false;
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (!digits()) return false;
      fraction = true;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return false;
      exponent = true;
    }
    const std::string_view token = s_.substr(start, i_ - start);
    JsonToken& t = tokens_[at];
    const bool negative = token[0] == '-';
    if (!fraction && !exponent) {
      const size_t count = whole_end - start - (negative ? 1 : 0);
      // `-0` stays off the slow path, yet as a Float it is read and written through a double,
      // which keeps its sign.
      const bool minus_zero = token == "-0";  // a float to the tree reader
      t.kind = minus_zero ? JsonToken::Kind::Float : JsonToken::Kind::Integer;
      if (count <= kPlainIntegerDigits) return true;
    } else {
      t.kind = JsonToken::Kind::Float;
      if (!exponent && token.size() <= kPlainFloatLength) return true;
    }
    t.slow = true;
    auto value = parse_json(token);
    if (!value) return false;
    // The tree reader decides the kind, so a run of digits that it holds as a float is a Float
    // here too.
    t.kind = value->is_number_float() ? JsonToken::Kind::Float : JsonToken::Kind::Integer;
    return true;
  }

  // At '['.
  bool array(uint32_t at) {
    ++i_;
    tokens_[at].kind = JsonToken::Kind::Array;
    skip_ws();
    if (i_ < s_.size() && s_[i_] == ']') {
      ++i_;
      return true;
    }
    for (uint32_t count = 1;; ++count) {
      if (!value()) return false;
      skip_ws();
      if (i_ >= s_.size()) return false;
      if (s_[i_] == ']') {
        ++i_;
        tokens_[at].count = count;
        return true;
      }
      if (s_[i_++] != ',') return false;
    }
  }

  // At '{'. Keys gather on a stack every level shares; a repeated one fails.
  bool object(uint32_t at) {
    ++i_;
    tokens_[at].kind = JsonToken::Kind::Object;
    skip_ws();
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      return true;
    }
    // Keys from `base` upward belong to this object. Nested objects push above them and cut the
    // stack back before returning, so this object's keys are on top again at each check.
    const size_t base = keys_.size();
    std::unordered_set<std::string_view> index;
    for (uint32_t count = 1;; ++count) {
      skip_ws();
      if (i_ >= s_.size() || s_[i_] != '"') return false;
      const auto key = uint32_t(tokens_.size());
      // The key gets a token of its own ahead of its value's, so a member takes at least two
      // tokens while `count` rises by one.
      if (!value()) return false;
      if (!unique_key(key, base, index)) return false;
      skip_ws();
      if (i_ >= s_.size() || s_[i_++] != ':') return false;
      if (!value()) return false;
      skip_ws();
      if (i_ >= s_.size()) return false;
      if (s_[i_] == '}') {
        ++i_;
        tokens_[at].count = count;
        keys_.resize(base);
        return true;
      }
      if (s_[i_++] != ',') return false;
    }
  }

  bool unique_key(uint32_t at, size_t base, std::unordered_set<std::string_view>& index) {
    const JsonToken& t = tokens_[at];
    std::string_view key = s_.substr(t.begin + 1, t.end - t.begin - 2);
    if (t.slow) key = decoded_.emplace_back(slow_value(s_.substr(t.begin, t.end - t.begin)));
    const size_t count = keys_.size() - base;
    if (count < kLinearKeySearch) {
      for (size_t k = base; k < keys_.size(); ++k)
        if (keys_[k] == key) return false;
    } else {
      // Small objects are searched linearly. On reaching the limit, the set takes in all keys so
      // far, once; later keys go into both, as `count` is derived from `keys_`.
      if (index.empty()) index.insert(keys_.begin() + std::ptrdiff_t(base), keys_.end());
      if (!index.insert(key).second) return false;
    }
    keys_.push_back(key);
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
  int depth_left_ = kMaxDepth;
  std::vector<JsonToken>& tokens_;
  std::vector<std::string_view> keys_;
  std::deque<std::string> decoded_;  // escaped keys, where keys_ can point
};

}  // namespace

// The result points into the text or, for a string with escapes, into `scratch`, so it lasts only
// until `scratch` is changed or destroyed.
std::string_view JsonIndex::string(uint32_t at, std::string& scratch) const {
  const JsonToken& t = tokens[at];
  if (!t.slow) return text.substr(t.begin + 1, t.end - t.begin - 2);
  scratch = slow_value(bytes(at)).get<std::string>();
  return scratch;
}

double JsonIndex::number(uint32_t at) const {
  const JsonToken& t = tokens[at];
  if (t.slow) return slow_value(bytes(at)).get<double>();
  double value = 0;
  // The result code can be ignored because the scan has already checked the syntax and limited the
  // length of tokens that are not slow.
  std::from_chars(text.data() + t.begin, text.data() + t.end, value);
  return value;
}

// Floats go through the writer, so `1.50` comes out as `1.5`; integers, literals and strings
// without escapes are copied byte for byte.
void JsonIndex::append_scalar(std::string& out, uint32_t at) const {
  const JsonToken& t = tokens[at];
  if (t.slow) {
    append_json(out, slow_value(bytes(at)));
  } else if (t.kind == JsonToken::Kind::Float) {
    append_json(out, Json(number(at)));
  } else {
    out += bytes(at);
  }
}

Result<JsonIndex> index_json(std::string_view text) {
  JsonIndex index;
  index.text = text;
  // The offsets are 32 bits; no argument of a page comes near.
  bool ok = text.size() < std::numeric_limits<uint32_t>::max();
  if (ok) {
    // About one value in eight bytes of a typical document.
    index.tokens.reserve(text.size() / 8 + 1);
    ok = Indexer(text, index.tokens).document();
  }
  if (ok) return index;
  // A refusal reads as the tree reader's, position included.
  auto tree = parse_json_unique(text);
  if (!tree) return fail(tree.error());
  // Reached when the tree reader accepts what was refused above, as with a valid text too long for
  // 32-bit offsets.
  return fail("The JSON text could not be indexed");
}

}  // namespace bm
