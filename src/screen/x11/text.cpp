#include "screen/x11/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace bm::screen::x11 {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool in(uint8_t b, uint8_t lo, uint8_t hi) {
  return b >= lo && b <= hi;
}

// A well-formed sequence's length and the range of its second byte, by its
// first byte (Unicode table 3-7); length 0 for a byte that cannot start one.
struct Lead {
  size_t length;
  uint8_t lo, hi;
};

Lead lead_of(uint8_t b) {
  if (in(b, 0xC2, 0xDF)) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (in(b, 0xE1, 0xEF)) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  if (in(b, 0xF1, 0xF3)) return {4, 0x80, 0xBF};
  return {0, 0, 0};
}

}  // namespace

std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    auto lead = static_cast<uint8_t>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    auto [length, lo, hi] = lead_of(lead);
    size_t valid = length ? 1 : 0;
    while (valid > 0 && valid < length && i + valid < bytes.size()) {
      auto b = static_cast<uint8_t>(bytes[i + valid]);
      if (!(valid == 1 ? in(b, lo, hi) : in(b, 0x80, 0xBF))) break;
      ++valid;
    }
    if (length && valid == length) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out.append(kReplacement);
      i += std::max<size_t>(valid, 1);
    }
  }
  return out;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto b = static_cast<uint8_t>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

std::string display_name(std::span<const uint8_t> edid, uint32_t id) {
  std::string unknown = fmt::format("Unknown Monitor {}", id);
  constexpr std::array<uint8_t, 8> kHeader = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  if (edid.size() < 128 || !std::equal(kHeader.begin(), kHeader.end(), edid.begin())) {
    return unknown;
  }
  // Four 18-byte descriptors; a display descriptor starts with three zeros and its tag.
  for (size_t at = 54; at < 126; at += 18) {
    auto d = edid.subspan(at, 18);
    if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 0xFC) continue;
    std::string name(d.begin() + 5, d.end());
    if (auto lf = name.find('\n'); lf != std::string::npos) name.resize(lf);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.empty()) return unknown;
    bool printable = std::ranges::all_of(name, [](char c) { return c >= 0x20 && c < 0x7F; });
    return printable ? name : "Display";
  }
  return unknown;
}

}  // namespace bm::screen::x11
