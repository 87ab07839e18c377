/*
 * Checks two text helpers: turning Latin-1 bytes into UTF-8, and picking a display name out of an
 * EDID block. The EDID cases come from edid_with, which lays name texts into an otherwise plain
 * block, and two of them are then damaged by hand.
 */
#include "screen/x11/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bm::screen::x11 {
namespace {

TEST(Latin1ToUtf8, MapsEveryByteToItsCodePoint) {
  EXPECT_EQ(latin1_to_utf8("Gr\xFC\xDF \xA0x"), "Gr\xC3\xBC\xC3\x9F \xC2\xA0x");
  EXPECT_EQ(latin1_to_utf8("\xFF"), "\xC3\xBF");
}

std::vector<uint8_t> edid_with(std::vector<std::pair<int, std::string>> descriptors) {
  std::vector<uint8_t> edid(128, 0);
  const uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::copy(std::begin(header), std::end(header), edid.begin());
  for (int slot = 0; slot < 4; ++slot) edid[54 + slot * 18] = 1;  // timing descriptors
  for (auto& [slot, text] : descriptors) {
    // Slots start at bytes 54, 72, 90 and 108. Text begins five bytes in, which leaves 13, so a
    // longer one would run past its slot.
    size_t at = 54 + slot * 18;
    std::fill(edid.begin() + at, edid.begin() + at + 18, 0);
    edid[at + 3] = 0xFC;
    std::copy(text.begin(), text.end(), edid.begin() + at + 5);
  }
  return edid;
}

TEST(DisplayName, ReadsTheMonitorNameDescriptor) {
  struct Case {
    std::vector<uint8_t> edid;
    std::string name;
  };
  auto bad_header = edid_with({{0, "DELL U2720Q\n "}});
  bad_header[0] = 1;
  // The name at bytes 54 to 71 survives the cut to 100, so only the short length can lead to the
  // fallback expected here.
  auto cut_short = edid_with({{0, "Short\n"}});
  cut_short.resize(100);
  const Case cases[] = {
      {edid_with({{0, "DELL U2720Q\n "}}), "DELL U2720Q"},
      {edid_with({{3, "LG HDR 4K\n   "}}), "LG HDR 4K"},
      {edid_with({{1, "THIRTEEN CHRS"}}), "THIRTEEN CHRS"},
      {edid_with({{1, " Lead  \n"}}), " Lead"},
      {edid_with({{2, "\n            "}}), "Unknown Monitor 237"},
      {edid_with({{0, "Caf\xE9\n"}}), "Display"},
      {edid_with({}), "Unknown Monitor 237"},
      {bad_header, "Unknown Monitor 237"},
      {cut_short, "Unknown Monitor 237"},
      {{}, "Unknown Monitor 237"},
  };
  for (const Case& c : cases) EXPECT_EQ(display_name(c.edid, 237), c.name);
}

}  // namespace
}  // namespace bm::screen::x11
