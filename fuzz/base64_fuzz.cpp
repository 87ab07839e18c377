// Strict Base64 (data URLs of images): a decoded text is the one encoding of
// its bytes, and any bytes encode to a text that decodes to them.
#include "core/base64.hpp"
#include "fuzz_check.hpp"

using bm::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = bm::fuzz::as_text(data, size);
  if (auto bytes = bm::base64_decode(text))
    require(bm::base64_encode(*bytes) == text, "a decoded text is the encoding of its bytes");
  else
    require(!bytes.error().empty(), "a refusal says why");

  const std::span<const uint8_t> input(data, size);
  auto back = bm::base64_decode(bm::base64_encode(input));
  require(back && std::equal(back->begin(), back->end(), input.begin(), input.end()),
          "encoded bytes decode to themselves");
  return 0;
}
