#pragma once
// Recording options as the pages send them, their range check and the reader
// of the recording format ("mp4" / "gif").
#include <cstdint>
#include <string>

#include "core/json_record.hpp"
#include "core/result.hpp"
#include "recording/recording_state.hpp"

namespace bm {

enum class RecordingFormat : uint8_t { Mp4, Gif };

inline const char* format_text(RecordingFormat f) {
  return f == RecordingFormat::Mp4 ? "mp4" : "gif";
}
// Options::format holds the text the reader accepted.
inline RecordingFormat format_of(const Options& o) {
  return o.format == "gif" ? RecordingFormat::Gif : RecordingFormat::Mp4;
}

// fps in {10, 15, 30, 60}, then maxWidth in {0, 960, 1280, 1920, 3840}.
Status validate_recording_options(uint32_t fps, uint32_t max_width);

// "mp4" or "gif" exactly, or a one-key object {"mp4": null}; anything else
// fails with the reader's message (with its position when read from text).
Result<RecordingFormat> read_recording_format(const JsonIn& in);

// The `options` argument of start_recording: an object (format, fps,
// maxWidth required; showCursor optional, false) or an array of 3 or 4 values.
Result<Options> read_options(const Json& value);

}  // namespace bm
