#pragma once
// Strict SemVer 2.0 versions and the update's version order, in which build
// metadata ranks after the pre-release (none below some).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre;
  std::vector<std::string> build;
  bool operator==(const SemVer&) const = default;
};

// No leading zeros in the core or in numeric pre-release identifiers, core
// numbers within 64 bits, identifiers of [0-9A-Za-z-]+.
std::optional<SemVer> parse_semver(std::string_view text);
std::string semver_text(const SemVer& version);
// <0, 0, >0.
int compare_versions(const SemVer& a, const SemVer& b);

}  // namespace bm
