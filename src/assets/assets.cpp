#include "assets/assets.hpp"

#include <algorithm>

#include <brotli/decode.h>

namespace bm::assets {

const Entry* find(std::string_view key) {
  auto entries = table();
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const Entry& e, std::string_view k) { return e.key < k; });
  return it != entries.end() && it->key == key ? &*it : nullptr;
}

std::optional<std::vector<uint8_t>> load(std::string_view key) {
  const Entry* entry = find(key);
  if (!entry) return std::nullopt;
  std::vector<uint8_t> bytes(entry->size);
  size_t decoded = bytes.size();
  // The table is made by our own build step, so a mismatch means a broken build.
  if (BrotliDecoderDecompress(entry->compressed.size(), entry->compressed.data(), &decoded,
                              bytes.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != entry->size) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace bm::assets
