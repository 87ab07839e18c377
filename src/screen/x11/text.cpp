/*
 * Decodes Latin-1 text and EDID monitor names into strings fit for display. Both functions are
 * pure and need no X connection.
 */
#include "screen/x11/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace bm::screen::x11 {

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto b = static_cast<uint8_t>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      // Two bytes are enough for 0x80 to 0xFF: 0xE9 becomes 0xC3 0xA9.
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
    // The descriptors start at 54, 72, 90 and 108; the size check above keeps all of them in
    // range.
    auto d = edid.subspan(at, 18);
    if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 0xFC) continue;
    // The text fills the 13 bytes after the five-byte descriptor header.
    std::string name(d.begin() + 5, d.end());
    if (auto lf = name.find('\n'); lf != std::string::npos) name.resize(lf);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // A blank name ends the search; later descriptors are not tried.
    if (name.empty()) return unknown;
    bool printable = std::ranges::all_of(name, [](char c) { return c >= 0x20 && c < 0x7F; });
    return printable ? name : "Display";
  }
  return unknown;
}

}  // namespace bm::screen::x11
