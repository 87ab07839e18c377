/*
 * Turns version text into SemVer values, prints them back and ranks one against another.
 * parse_semver cuts from the right: the build part first, then the pre-release, then the three
 * core numbers, and a flaw in one piece rejects the whole text. Identifiers stay strings, so a
 * numeric one may be longer than 64 bits allow and is still ranked by its digits. compare_versions
 * goes through core, pre-release and build in that order, and the first difference decides.
 */
#include "desktop_update/semver.hpp"

#include <algorithm>
#include <charconv>

namespace bm {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
  });
}

// The digit test keeps out empty text and signs, and the length test lets "0" through but not
// "01". from_chars reports overflow, so 18446744073709551616 (2^64) yields nullopt instead of a
// wrapped value.
std::optional<uint64_t> core_number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Splits on dots and fails on an empty part, so "a..b" and a trailing dot as in "a." are both
// rejected; empty input fails too.
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool pre) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t dot = s.find('.', start);
    const std::string_view part =
        s.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (!identifier_chars(part)) return std::nullopt;
    if (pre && all_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    out.emplace_back(part);
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

int sign(int v) {
  return (v > 0) - (v < 0);
}

// Digit strings by value without converting them: length, then bytes.
int compare_digits(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return sign(a.compare(b));
}

// Identifiers are compared pairwise: two numeric ones by value (2 before 10), a numeric one before
// a word, two words by bytes. When the shared ones are equal, the shorter list ranks lower, so
// "alpha" comes before "alpha.1".
int compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() != b.empty()) return a.empty() ? 1 : -1;  // none ranks above some
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const bool da = all_digits(a[i]), db = all_digits(b[i]);
    int c = 0;
    if (da && db)
      c = compare_digits(a[i], b[i]);
    else if (da != db)
      c = da ? -1 : 1;
    else
      c = sign(a[i].compare(b[i]));
    if (c != 0) return c;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int compare_build(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() != b.empty()) return a.empty() ? -1 : 1;  // none ranks below some
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const bool da = all_digits(a[i]), db = all_digits(b[i]);
    int c = 0;
    if (da && db) {
      // Build identifiers may have leading zeros, which compare_digits would count as length.
      // Stripped, "010" against "9" becomes "10" against "9" and ranks higher, while "000" becomes
      // empty and ranks as zero.
      const auto strip = [](std::string_view s) {
        const size_t nz = s.find_first_not_of('0');
        return nz == std::string_view::npos ? std::string_view() : s.substr(nz);
      };
      c = compare_digits(strip(a[i]), strip(b[i]));
      // At equal value, more leading zeros rank higher.
      if (c == 0 && a[i].size() != b[i].size()) c = a[i].size() < b[i].size() ? -1 : 1;
    } else if (da != db) {
      c = da ? -1 : 1;
    } else {
      c = sign(a[i].compare(b[i]));
    }
    if (c != 0) return c;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "." : "") + parts[i];
  return out;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The build part has to go first because it may contain dashes: in "1.0.0+a-b" the dash must not
  // start a pre-release.
  const size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    text = text.substr(0, plus);
  }
  // Only the first dash separates; later ones belong to the identifiers, so "1.0.0-a-b" has the
  // single pre-release identifier "a-b".
  const size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  const size_t d1 = text.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  const size_t d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  auto major = core_number(text.substr(0, d1));
  auto minor = core_number(text.substr(d1 + 1, d2 - d1 - 1));
  auto patch = core_number(text.substr(d2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string semver_text(const SemVer& v) {
  std::string out =
      std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre.empty()) out += "-" + join(v.pre);
  if (!v.build.empty()) out += "+" + join(v.build);
  return out;
}

int compare_versions(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  if (int c = compare_pre(a.pre, b.pre)) return c;
  return compare_build(a.build, b.build);
}

}  // namespace bm
