/*
 * Builds the list of displays and windows that can be captured, displays first. A failure to list
 * displays ends the call with that error, while a failure to list windows only leaves the list
 * shorter. Titles are decoded from UTF-8 and tested against Unicode white space, so a title made
 * only of wide or no-break spaces counts as no title.
 */
#include "capture/sources.hpp"

#include <fmt/format.h>

#include "screen/screen.hpp"

namespace bm {

namespace {

// Decodes one UTF-8 code point at `at`, advancing it; malformed bytes read as
// a non-space character.
char32_t next_code_point(std::string_view text, size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length = lead < 0x80           ? 1
                  : (lead >> 5) == 0x6  ? 2
                  : (lead >> 4) == 0xE  ? 3
                  : (lead >> 3) == 0x1E ? 4
                                        : 0;
  // A stray continuation byte or a sequence cut off by the end consumes one byte, so the caller's
  // loop still advances and stays within the text.
  if (length == 0 || at + length > text.size()) {
    ++at;
    return 0xFFFD;
  }
  // The shift keeps the lead's payload bits: for E2 80 83 the mask is 0x0F, giving 2, then 0x80,
  // then U+2003, a space.
  char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i)
    cp = (cp << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  at += length;
  return cp;
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// An empty title is blank too, since the loop never runs.
bool blank(std::string_view title) {
  for (size_t at = 0; at < title.size();)
    if (!is_white_space(next_code_point(title, at))) return false;
  return true;
}

}  // namespace

void to_json(Json& json, const CaptureSource& source) {
  json = Json::object();
  json["id"] = source.id;
  json["name"] = source.name;
  json["kind"] = source.kind;
}

Result<std::vector<CaptureSource>> capture_sources(const App& app) {
  auto displays = app.screen.displays();
  if (!displays) return fail(displays.error());
  std::vector<CaptureSource> out;
  for (const auto& d : *displays) {
    std::string name = d.name.empty() ? fmt::format("Unknown Monitor {}", d.id) : d.name;
    out.push_back({d.id, std::move(name), "screen"});
  }
  // Windows are a convenience: without them the displays still answer.
  if (auto windows = app.screen.windows()) {
    for (auto& w : *windows) {
      if (w.own_process || w.minimized || blank(w.title)) continue;
      out.push_back({w.id, std::move(w.title), "window"});
    }
  }
  return out;
}

}  // namespace bm
