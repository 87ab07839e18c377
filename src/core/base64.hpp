#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding required).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace bm {

std::string base64_encode(std::span<const uint8_t> bytes);
// Strict decoding; failures are one of:
//   "Invalid symbol {byte}, offset {offset}."
//   "Invalid input length: {length}"
//   "Invalid last symbol {byte}, offset {offset}."
//   "Invalid padding"
Result<std::vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace bm
