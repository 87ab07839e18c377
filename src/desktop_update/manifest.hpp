#pragma once
// The update server's side of the check: the request address and the release
// manifest, read strictly, with the version rule applied.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "desktop_update/semver.hpp"

namespace bm {

inline constexpr std::string_view kUpdateTarget = "linux";
#if defined(__x86_64__)
inline constexpr std::string_view kUpdateArch = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kUpdateArch = "aarch64";
#else
#error "unsupported architecture"
#endif

// A date-time as the manifest states it, with its own offset.
struct PublishedAt {
  int64_t year = 0;
  uint32_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint32_t nanosecond = 0;
  int32_t offset_seconds = 0;
};
// RFC 3339: "T"/"t", "Z"/"z", any number of fraction digits (9 kept). Second
// 60, a blank separator and impossible dates are refused.
std::optional<PublishedAt> parse_rfc3339(std::string_view text);
// "2025-03-01 18:05:30.25 +02:00:00".
std::string published_at_text(const PublishedAt& at);

// At most 20,000 bytes, ending on a character boundary.
std::string cut_release_notes(std::string notes);

// Bytes 00-1F, 7F, "+" and 80-FF as %XX.
std::string percent_encode_version(std::string_view version);
// Every placeholder replaced, the encoded forms first; the result must parse again.
Result<std::string> update_request_url(std::string_view endpoint, std::string_view running_version,
                                       std::string_view package_kind);

struct FoundUpdate {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<PublishedAt> published_at;
  std::string url;
  std::string signature;
};

// The manifest's entry for this platform, then the version rule: an update
// only for a strictly greater version. Fails (internal text) for anything
// that is not a valid manifest.
Result<std::optional<FoundUpdate>> read_release_manifest(std::string_view body,
                                                         const SemVer& running,
                                                         std::string_view package_kind);

}  // namespace bm
