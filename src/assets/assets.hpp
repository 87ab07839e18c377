#pragma once
// The web application's files (web/dist), compressed into the executable at
// build time and decompressed when a window asks for one.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace bm::assets {

struct Entry {
  std::string_view key;                 // absolute URL path: "/index.html"
  std::span<const uint8_t> compressed;  // Brotli
  size_t size;                          // bytes once decompressed
  std::string_view media_type;          // "text/html; charset=utf-8"
};

// Every embedded file, sorted by key.
std::span<const Entry> table();

// The entry for `key`, or nullptr.
const Entry* find(std::string_view key);

// The decompressed bytes of `key`; nullopt for a key not in the table.
std::optional<std::vector<uint8_t>> load(std::string_view key);

// The policy every page is served with: nine directives separated by "; ".
std::string_view content_security_policy();

}  // namespace bm::assets
