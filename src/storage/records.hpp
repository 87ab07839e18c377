#pragma once
// The capture library on disk: folders, identifiers, capture records, adding
// a capture and decoding stored PNG bytes.
//
// Library root: the App's library location ($XDG_DATA_HOME/com.brindlemoor.capture
// for the program), resolved and made once at start-up. A capture {id} is {id}.png,
// {id}-preview.png (560 x 320) and {id}.json (its CaptureRecord, written last) in `captures`;
// {id}.hidden marks it as removed from Recents.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/library.hpp"
#include "core/bitmap.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "media/png.hpp"

namespace bm {

inline constexpr uint64_t kMaxCapturePixels = 80'000'000;
inline constexpr uint64_t kMaxStoredPngBytes = 67'108'864;  // 64 MiB
inline constexpr uint32_t kPreviewWidth = 560;
inline constexpr uint32_t kPreviewHeight = 320;
inline constexpr uint32_t kDecodeMaxSide = 32'768;
inline constexpr uint64_t kDecodeMaxAllocBytes = 320'000'000;
// No capture holds more than 80 megapixels: 320,000,000 bytes as 8-bit RGBA.
inline constexpr media::DecodeLimits kCaptureDecodeLimits{kDecodeMaxSide, kDecodeMaxSide,
                                                          kDecodeMaxAllocBytes, kMaxCapturePixels};
// A record is a few hundred bytes; the bound leaves room for long folder paths.
inline constexpr uint64_t kMaxCaptureRecordBytes = 65'536;

struct CaptureRecord {
  std::string id;
  std::string path;            // {id}.png
  std::string thumbnail_path;  // {id}-preview.png
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t created_at = 0;  // Unix milliseconds, UTC
  bool operator==(const CaptureRecord&) const = default;
};

// Keys id, path, thumbnailPath, width, height, createdAt in this order.
void to_json(Json& json, const CaptureRecord& record);

// Path as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// "Invalid capture ID" unless canonical; then {id}.json in captures_dir().
Result<std::filesystem::path> capture_metadata_path(const App& app, std::string_view id);
bool stem_is_canonical_id(std::string_view stem);

// Strict: the six keys in any order (others skipped) or an array of six; the
// stored id and paths are replaced by the asked id and the current folder.
Result<CaptureRecord> read_capture_record(const App& app, std::string_view id);
// The same for a capture about to be deleted, whose record may be a link put
// there by hand: read where it points (still a regular file of at most
// kMaxCaptureRecordBytes, never blocking); the deletion then removes the link.
Result<CaptureRecord> read_capture_record_to_delete(const App& app, std::string_view id);
// The text of a record file, read by the same rules; id and paths as stored.
Result<CaptureRecord> parse_capture_record(std::string_view text);

// Writes {id}.png, {id}-preview.png, then {id}.json. Any failure removes what
// this call wrote. Callers hold library_lock, so clear-all never runs between
// the images and the record.
Result<CaptureRecord> write_new_capture(const App& app, const RgbaBitmap& image);
// The same for pixels whose PNG the caller already holds and has decoded to
// `image`: those bytes are stored unchanged, the pixels give the preview.
Result<CaptureRecord> write_new_capture_png(const App& app, const RgbaBitmap& image,
                                            std::span<const uint8_t> png);
// write_new_capture under library_lock; the pixels are freed before it returns.
Result<CaptureRecord> add_capture(const App& app, RgbaBitmap&& image);
// The same for pixels the caller keeps (a pooled frame goes back for reuse).
Result<CaptureRecord> add_capture(const App& app, const RgbaBitmap& image);

// A capture's stored PNG: a regular file (no link followed, never blocking)
// of at most 64 MiB, else "Image exceeds the 64 MB limit".
Result<std::vector<uint8_t>> read_capture_image(const std::filesystem::path& path);

// PNG only, at most 64 MiB, within the decoder limits; 8-bit RGBA out.
Result<RgbaBitmap> decode_image_bytes(std::span<const uint8_t> bytes);

namespace detail {
// write_new_capture with another written-PNG limit (tests); `png` as above.
Result<CaptureRecord> write_new_capture(const App& app, const RgbaBitmap& image,
                                        uint64_t max_png_bytes,
                                        std::optional<std::span<const uint8_t>> png = std::nullopt);
}  // namespace detail

}  // namespace bm
