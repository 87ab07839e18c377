/*
 * Reads recording options from JSON and checks the chosen numbers against fixed lists. Reading and
 * checking are separate steps: read_options looks at the fields and their types, and
 * validate_recording_options must be called for the allowed rates and widths.
 */
#include "recording/options.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace bm {

namespace {

constexpr std::array<uint32_t, 4> kFrameRates = {10, 15, 30, 60};
// 0 means no chosen width; the frame loop then applies the format's own cap, 3840 for MP4 and 960
// for GIF.
constexpr std::array<uint32_t, 5> kMaxWidths = {0, 960, 1280, 1920, 3840};
constexpr std::array<std::string_view, 2> kFormatNames = {"mp4", "gif"};

Result<RecordingFormat> format_named(const JsonIn& in, const std::string& name) {
  if (name == "mp4") return RecordingFormat::Mp4;
  if (name == "gif") return RecordingFormat::Gif;
  return fail(in.fault(unknown_variant(name, kFormatNames)));
}

// Options holds the format as text, so the parsed value is turned back into its name.
Status read_format_field(const JsonIn& in, Options& options) {
  auto format = read_recording_format(in);
  if (!format) return fail(format.error());
  options.format = format_text(*format);
  return {};
}

}  // namespace

// Refusing a rate of 0 matters beyond the choice offered: the frame interval is computed by
// dividing by it.
Status validate_recording_options(uint32_t fps, uint32_t max_width) {
  if (std::ranges::find(kFrameRates, fps) == kFrameRates.end())
    return fail("Choose 10, 15, 30, or 60 frames per second");
  if (std::ranges::find(kMaxWidths, max_width) == kMaxWidths.end())
    return fail("Choose a supported recording size");
  return {};
}

// Accepts two spellings of a format, "mp4" and {"mp4": null}.
Result<RecordingFormat> read_recording_format(const JsonIn& in) {
  const Json& v = in.value();
  if (v.is_string()) return format_named(in, v.get<std::string>());
  if (v.is_object()) {
    // Must precede begin(), which has no element to give for an empty object.
    if (v.size() != 1) return fail(in.fault(invalid_value(v, "map with a single key")));
    auto format = format_named(in, v.begin().key());
    if (!format) return format;
    const Json& unit = v.begin().value();
    if (!unit.is_null()) {
      // Points the fault at the inner value when its source node is known, otherwise at the whole
      // object.
      const JsonNode* node = in.node();
      if (node && node->members.size() == 1)
        return fail(JsonIn(node->members[0].node).fault(invalid_type(unit, "unit")));
      return fail(in.fault(invalid_type(unit, "unit")));
    }
    return format;
  }
  return fail(in.fault(invalid_type(v, "string or map")));
}

Result<Options> read_options(const Json& value) {
  static const RecordFields<Options> fields = {
      {"format", read_format_field, kRequired},
      {"fps", field_reader(&Options::fps), kRequired},
      {"maxWidth", field_reader(&Options::max_width), kRequired},
      {"showCursor", field_reader(&Options::show_cursor), kOptional},
  };
  return read_record_value<Options>(value, "struct Options", fields, {}, Options{});
}

}  // namespace bm
