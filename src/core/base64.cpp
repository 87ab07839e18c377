#include "core/base64.hpp"

#include <array>

#include <fmt/format.h>

namespace bm {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xFF;
constexpr uint8_t kPad = '=';

constexpr std::array<uint8_t, 256> make_decode_table() {
  std::array<uint8_t, 256> table{};
  table.fill(kInvalid);
  for (uint8_t i = 0; i < 64; ++i) table[uint8_t(kAlphabet[i])] = i;
  return table;
}
constexpr auto kDecode = make_decode_table();

std::string invalid_symbol(size_t offset, uint8_t byte) {
  return fmt::format("Invalid symbol {}, offset {}.", byte, offset);
}

}  // namespace

std::string base64_encode(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (const size_t rest = bytes.size() - i; rest > 0) {
    uint32_t n = uint32_t(bytes[i]) << 16;
    if (rest == 2) n |= uint32_t(bytes[i + 1]) << 8;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Which fault is reported when several are present follows the common strict
// decoders: a stray byte at the very end first, then the first bad symbol from
// the left, then the length, the padding and the unused bits of the last symbol.
Result<std::vector<uint8_t>> base64_decode(std::string_view text) {
  const auto in = [&](size_t i) { return uint8_t(text[i]); };
  const size_t len = text.size();
  const size_t rem = len % 4;
  if (rem == 1 && in(len - 1) != kPad && kDecode[in(len - 1)] == kInvalid)
    return fail(invalid_symbol(len - 1, in(len - 1)));

  // Every complete group but the last is plain data: no padding allowed there.
  const size_t body = rem == 0 ? (len >= 4 ? len - 4 : 0) : len - rem;
  std::vector<uint8_t> out;
  out.reserve(len / 4 * 3 + 3);
  for (size_t i = 0; i < body; i += 4) {
    uint32_t n = 0;
    for (size_t k = i; k < i + 4; ++k) {
      const uint8_t v = kDecode[in(k)];
      if (v == kInvalid) return fail(invalid_symbol(k, in(k)));
      n = n << 6 | v;
    }
    out.push_back(uint8_t(n >> 16));
    out.push_back(uint8_t(n >> 8));
    out.push_back(uint8_t(n));
  }

  // The last group, which may end in padding.
  uint8_t morsels[4] = {};
  size_t data = 0, pads = 0, first_pad = 0;
  uint8_t last_symbol = 0;
  for (size_t k = body; k < len; ++k) {
    const uint8_t b = in(k);
    if (b == kPad) {
      if (k - body < 2) return fail(invalid_symbol(k, b));
      if (pads == 0) first_pad = k;
      ++pads;
      continue;
    }
    if (pads > 0) return fail(invalid_symbol(first_pad, kPad));
    if (kDecode[b] == kInvalid) return fail(invalid_symbol(k, b));
    last_symbol = b;
    morsels[data++] = kDecode[b];
  }
  if (len > 0 && data < 2) return fail(fmt::format("Invalid input length: {}", body + data));
  if ((pads + data) % 4 != 0) return fail("Invalid padding");

  const uint32_t n = uint32_t(morsels[0]) << 26 | uint32_t(morsels[1]) << 20 |
                     uint32_t(morsels[2]) << 14 | uint32_t(morsels[3]) << 8;
  const size_t tail_bytes = data * 6 / 8;
  if ((n & (~uint32_t{0} >> (tail_bytes * 8))) != 0)
    return fail(fmt::format("Invalid last symbol {}, offset {}.", last_symbol, body + data - 1));
  for (size_t k = 0; k < tail_bytes; ++k) out.push_back(uint8_t(n >> (24 - 8 * k)));
  return out;
}

}  // namespace bm
