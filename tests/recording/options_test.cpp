// Recording options: the range check and the reader's messages.
#include <gtest/gtest.h>

#include "recording/options.hpp"

namespace bm {
namespace {

// Each row pairs a frame rate and a width with the one message expected. In the row 24, 1000 both
// values are unsupported, yet only the frame rate message comes back, which pins the order of the
// checks. The row 30, 1024 has an accepted rate, so the size message shows.
TEST(ValidateRecordingOptions, FrameRateFirstThenSize) {
  struct Case {
    uint32_t fps, max_width;
    std::string error;  // empty: valid
  };
  const Case cases[] = {
      {24, 1000, "Choose 10, 15, 30, or 60 frames per second"},
      {0, 0, "Choose 10, 15, 30, or 60 frames per second"},
      {60, 0, ""},
      {10, 3840, ""},
      {15, 960, ""},
      {30, 1024, "Choose a supported recording size"},
  };
  for (const Case& c : cases) {
    auto r = validate_recording_options(c.fps, c.max_width);
    // A success is mapped to the empty string, so error() is read only when the result holds one,
    // and valid and invalid rows share one comparison.
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.fps << " " << c.max_width;
  }
}

TEST(ReadOptions, ObjectsArraysAndTheirMessages) {
  struct Case {
    const char* json;
    std::string error;  // empty: reads as `expected`
    // Rows that expect an error leave this out, and the loop never looks at it for them.
    Options expected{};
  };
  // The array form is positional: three elements leave show_cursor false, a fourth sets it, and
  // two or five are errors. With several fields absent, the first in the order format, fps,
  // maxWidth is named.
  const Case cases[] = {
      {R"({"format":"gif","fps":15,"maxWidth":960})", "", {"gif", 15, 960, false}},
      {R"({"format":"mp4","fps":30,"maxWidth":0,"showCursor":true,"extra":[1]})",
       "",
       {"mp4", 30, 0, true}},
      {R"({"format":{"gif":null},"fps":15,"maxWidth":960})", "", {"gif", 15, 960, false}},
      {R"(["mp4",60,1920])", "", {"mp4", 60, 1920, false}},
      {R"(["mp4",60,1920,true])", "", {"mp4", 60, 1920, true}},
      {R"({"fps":30,"maxWidth":0})", "missing field `format`"},
      {R"({"maxWidth":0})", "missing field `format`"},
      {R"({"format":"mp4","maxWidth":0})", "missing field `fps`"},
      {R"({"format":"mp4","fps":30})", "missing field `maxWidth`"},
      {R"({"format":"mp4","fps":30,"maxWidth":0,"showCursor":null})",
       "invalid type: null, expected a boolean"},
      {R"({"format":"MP4","fps":30,"maxWidth":0})",
       "unknown variant `MP4`, expected `mp4` or `gif`"},
      {R"({"format":" gif","fps":30,"maxWidth":0})",
       "unknown variant ` gif`, expected `mp4` or `gif`"},
      {R"({"format":{"gif":1},"fps":15,"maxWidth":960})",
       "invalid type: integer `1`, expected unit"},
      {R"({"format":{},"fps":15,"maxWidth":960})",
       "invalid value: map, expected map with a single key"},
      {R"({"format":7,"fps":15,"maxWidth":960})",
       "invalid type: integer `7`, expected string or map"},
      {R"({"format":"mp4","fps":30.0,"maxWidth":0})",
       "invalid type: floating point `30.0`, expected u32"},
      {R"({"format":"mp4","fps":-1,"maxWidth":0})", "invalid value: integer `-1`, expected u32"},
      {R"(["mp4",60])", "invalid length 2, expected struct Options with 4 elements"},
      {R"(["mp4",60,0,false,1])", "invalid length 5, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct Options"},
      {"\"mp4\"", "invalid type: string \"mp4\", expected struct Options"},
  };
  for (const Case& c : cases) {
    auto r = read_options(Json::parse(c.json));
    if (c.error.empty()) {
      // ASSERT ends the whole test here, because *r on the next line needs a value.
      ASSERT_TRUE(r) << c.json << ": " << r.error();
      EXPECT_EQ(*r, c.expected) << c.json;
    } else {
      ASSERT_FALSE(r) << c.json;
      EXPECT_EQ(r.error(), c.error) << c.json;
    }
  }
  EXPECT_FALSE(Options{}.show_cursor);
}

TEST(ReadRecordingFormat, FromTextWithPositions) {
  // Folds three outcomes into one string: a parse error, a read error, or the text of the format
  // that was read.
  auto read = [](std::string_view text) -> std::string {
    auto doc = parse_json_document(text);
    if (!doc) return doc.error();
    auto f = read_recording_format(JsonIn(*doc));
    return f ? format_text(*f) : f.error();
  };
  EXPECT_EQ(read(R"("gif")"), "gif");
  EXPECT_EQ(read(R"({"mp4":null})"), "mp4");
  // The column counts from 1 and lands on the closing quote, the sixth character of "webm" with
  // its quotes.
  EXPECT_EQ(read(R"("webm")"),
            "unknown variant `webm`, expected `mp4` or `gif` at line 1 column 6");
}

}  // namespace
}  // namespace bm
