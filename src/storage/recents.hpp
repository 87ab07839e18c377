#pragma once
// Recents: the newest visible captures, one capture with its image as a data
// URL or as pixels, hiding a capture from Recents, and opening the captures folder.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app.hpp"
#include "shell/runtime.hpp"
#include "storage/records.hpp"

namespace bm {

inline constexpr size_t kMaxRecentCaptures = 100;

struct CaptureData {
  CaptureRecord record;
  std::string data_url;  // "data:image/png;base64,..." of the file as stored
};
void to_json(Json& json, const CaptureData& data);

// Newest first (stable for equal createdAt), hidden and unreadable left out.
Result<std::vector<CaptureRecord>> list_captures(const App& app);

// The preview when `thumbnail`, else the full image; at most 64 MiB.
Result<CaptureData> read_capture_data_url(const App& app, std::string_view id, bool thumbnail);
shell::Task<Result<CaptureData>> get_capture(App app, std::string id, bool thumbnail);

// The same image decoded, for a page that draws it: width, height and the
// byte length n of the record's JSON (little-endian u32), the record as JSON
// in n bytes, then width * height * 4 bytes of RGBA, alpha not premultiplied.
// The pages' web view decodes a large PNG several times slower than we do.
inline constexpr size_t kCapturePixelsHeader = 12;
Result<std::vector<uint8_t>> read_capture_pixels(const App& app, std::string_view id,
                                                 bool thumbnail);
// The answer of the `get_capture` command: the data URL form as JSON, or
// with `pixels` the decoded form as raw bytes.
using CaptureAnswer = std::variant<Json, std::vector<uint8_t>>;
shell::Task<Result<CaptureAnswer>> get_capture(App app, std::string id, bool thumbnail,
                                               bool pixels);

// Writes the empty {id}.hidden of a capture whose record reads.
Status hide_capture_from_recents(const App& app, std::string_view id);
// Hides, closes the preview, forgets it as the selected capture and
// broadcasts "captures-changed" with the id.
shell::Task<Status> remove_recent_capture(App app, std::string id);

// Opens the captures folder in the desktop's file manager.
Status open_captures_folder(const App& app);

}  // namespace bm
