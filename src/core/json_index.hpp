#pragma once
// A strict JSON reader that notes where each value lies in the text instead
// of building a tree of values: for a large document that is only checked and
// written out again (a project being saved), the tree is most of the work.
//
// It accepts exactly the texts parse_json_unique accepts (repeated keys
// refused) and refuses the others with that reader's words.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace bm {

struct JsonToken {
  enum class Kind : uint8_t { Null, Boolean, Integer, Float, String, Array, Object };
  Kind kind = Kind::Null;
  // A string with an escape, or a number not in the plain forms: its value is
  // read by the tree reader when asked for. Every other token's bytes are
  // its value's compact form already (floats apart, whose digits may not be
  // the shortest).
  bool slow = false;
  uint32_t begin = 0;  // the token's bytes in the text, a string's quotes included
  uint32_t end = 0;
  uint32_t next = 0;   // the token after this value and everything inside it
  uint32_t count = 0;  // arrays: items; objects: members (each a key token, then its value)
};

class JsonIndex {
 public:
  // Token 0 is the document; the text must outlive the index.
  std::string_view text;
  std::vector<JsonToken> tokens;

  const JsonToken& operator[](uint32_t at) const { return tokens[at]; }
  std::string_view bytes(uint32_t at) const {
    return text.substr(tokens[at].begin, tokens[at].end - tokens[at].begin);
  }
  // A string's value, decoded into `scratch` when it has escapes.
  std::string_view string(uint32_t at, std::string& scratch) const;
  // A number's value as a double (as the tree's get<double>() gives it).
  double number(uint32_t at) const;
  // Appends a value that is neither array nor object as write_json writes
  // the tree reader's value of it.
  void append_scalar(std::string& out, uint32_t at) const;
};

Result<JsonIndex> index_json(std::string_view text);

}  // namespace bm
