#pragma once
// The local-file protocol (brindlemoor-file://localhost/<percent-encoded
// absolute path>): which files it may serve and which bytes of them, plus the
// file paths that may be dragged out of a window.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/file.hpp"
#include "core/result.hpp"

namespace bm::shell::gtk {

inline constexpr const char* kFileScheme = "brindlemoor-file";

enum class Refusal { NotFound, Forbidden };

struct ServedFile {
  File fd;
  uint64_t size = 0;
  std::string media_type;
};

// Percent-decodes the path of a local-file URL; absent for another scheme or
// host, a relative path, a malformed escape or an escaped NUL.
std::optional<std::string> local_file_path(std::string_view url);

// Percent-decodes a URL path (query and fragment cut off); absent for a
// malformed escape or an escaped NUL.
std::optional<std::string> decode_url_path(std::string_view path);

// Opens the file at `path` when its canonical path is a regular file directly
// inside `recordings` (itself canonicalised at the call). Both forms of the
// local-file protocol serve through this one check.
std::expected<ServedFile, Refusal> open_recording_path(std::string_view path,
                                                       const std::filesystem::path& recordings);
// The same for the file a local-file URL names.
std::expected<ServedFile, Refusal> open_recording(std::string_view url,
                                                  const std::filesystem::path& recordings);

// One byte range of a Range header, inclusive. `whole` when the header is
// absent, malformed or asks for several ranges (answered with the whole file).
struct RangeRequest {
  enum Kind { Whole, Partial, Unsatisfiable } kind = Whole;
  uint64_t first = 0;
  uint64_t last = 0;
};
RangeRequest parse_range(std::optional<std::string_view> header, uint64_t size);

// What to answer a request for a file of `size` bytes with that Range header:
// 200 with the whole file, 206 with one range, or 416 with no body.
struct RangeAnswer {
  int status = 200;
  uint64_t first = 0;
  uint64_t length = 0;
  std::string content_range;  // empty for 200
};
RangeAnswer answer_range(std::optional<std::string_view> header, uint64_t size);

// The canonical path of an existing regular file inside `folder` (any depth),
// or an error naming the path.
Result<std::filesystem::path> regular_file_inside(const std::filesystem::path& path,
                                                  const std::filesystem::path& folder);

// file:// URI of an absolute path, every byte outside the unreserved set and
// "/" percent-encoded.
std::string file_uri(const std::filesystem::path& path);

}  // namespace bm::shell::gtk
