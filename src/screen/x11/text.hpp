#pragma once
// Texts that other programs and monitors hand to X, decoded without loss
// where they are valid (UTF-8 ones through replace_ill_formed_utf8).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace bm::screen::x11 {

// ISO 8859-1 (the X type STRING) as UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

// A display's name from its EDID: the monitor name descriptor (tag 0xFC) cut at
// its line feed and trailing padding; "Unknown Monitor {id}" when there is no
// name, "Display" when the name is not printable ASCII.
std::string display_name(std::span<const uint8_t> edid, uint32_t id);

}  // namespace bm::screen::x11
