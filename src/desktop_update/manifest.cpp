/*
 * Builds the address of an update request and turns the server's JSON answer into an optional
 * offered update. update_request_url fills the endpoint's placeholders and checks the result.
 * read_release_manifest then takes the answer's body through version, notes, date and platform
 * entry, failing at the first invalid part, and compares versions last. The helpers share no
 * state; failures travel up as result texts, or as an empty optional from the date parser.
 */
#include "desktop_update/manifest.hpp"

#include <charconv>
#include <set>

#include <fmt/format.h>

#include "core/json.hpp"
#include "desktop_update/http.hpp"

namespace bm {

namespace {

// Accepts exactly n ASCII digits, with no sign or blank. On failure `out` may hold a partial
// number, so callers must discard it.
bool digits_at(std::string_view s, size_t at, size_t n, uint32_t& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + static_cast<uint32_t>(s[i] - '0');
  }
  return true;
}

// The Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool leap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must already be within 1..12, since it indexes the table directly.
uint32_t days_in(int64_t year, uint32_t month) {
  static constexpr uint32_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : days[month - 1];
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a value that contains its own placeholder
  // can't make the loop run forever.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

Result<std::string> string_member(const JsonNode& node, std::string_view name) {
  if (!node.value().is_string()) return fail(fmt::format("`{}` is not a string", name));
  return node.value().get<std::string>();
}

// Three outcomes: null gives a success holding an empty optional, a string gives its text, and any
// other type fails.
Result<std::optional<std::string>> optional_string(const JsonNode& node, std::string_view name) {
  if (node.value().is_null()) return std::optional<std::string>();
  auto text = string_member(node, name);
  if (!text) return fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

// member() returns the first match, so a repeated key would otherwise go unnoticed. Only this
// object's own keys are checked; nested objects need their own call.
Status unique_members(const JsonNode& node) {
  std::set<std::string> seen;
  for (const auto& m : node.members)
    if (!seen.insert(m.key).second) return fail(fmt::format("duplicate field `{}`", m.key));
  return {};
}

// Returns a pointer into the node, valid only while the document lives. A missing key gives
// nullptr, whereas a key with a JSON null gives a node.
const JsonNode* member(const JsonNode& node, std::string_view key) {
  for (const auto& m : node.members)
    if (m.key == key) return &m.node;
  return nullptr;
}

struct Entry {
  std::string url;
  std::string signature;
};

// url (https only) and signature; unknown members are ignored.
Result<Entry> read_entry(const JsonNode& node, bool top_level) {
  // For the top level, read_release_manifest has already established that the node is an object.
  if (!top_level && !node.value().is_object()) return fail("a platform entry is not an object");
  if (auto ok = unique_members(node); !ok) return fail(ok.error());
  const JsonNode* url = member(node, "url");
  const JsonNode* signature = member(node, "signature");
  if (!url || !signature) return fail("the entry needs `url` and `signature`");
  auto u = string_member(*url, "url");
  if (!u) return fail(u.error());
  auto s = string_member(*signature, "signature");
  if (!s) return fail(s.error());
  if (!is_https_url(*u)) return fail("the package address is not https");
  return Entry{std::move(*u), std::move(*s)};
}

}  // namespace

std::optional<PublishedAt> parse_rfc3339(std::string_view s) {
  PublishedAt at;
  uint32_t year = 0;
  // The shortest valid text, "2025-03-01T18:05:30Z", has 20 characters. The size test stands
  // before the indexing, so the fixed positions up to 19 can be read from here on.
  if (!digits_at(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || s[7] != '-') return std::nullopt;
  at.year = year;
  if (!digits_at(s, 5, 2, at.month) || !digits_at(s, 8, 2, at.day)) return std::nullopt;
  if (s[10] != 'T' && s[10] != 't') return std::nullopt;
  if (!digits_at(s, 11, 2, at.hour) || s[13] != ':' || !digits_at(s, 14, 2, at.minute) ||
      s[16] != ':' || !digits_at(s, 17, 2, at.second))
    return std::nullopt;
  // The month is tested first, because days_in must not be called with a month outside 1..12.
  if (at.month < 1 || at.month > 12 || at.day < 1 || at.day > days_in(at.year, at.month) ||
      at.hour > 23 || at.minute > 59 || at.second > 59)
    return std::nullopt;
  size_t i = 19;
  if (s[i] == '.') {
    ++i;
    const size_t start = i;
    // The first fraction digit is worth 100,000,000 ns, so ".25" gives 200,000,000 + 50,000,000.
    // After nine digits the scale is 0 and further digits are accepted but add nothing, so the
    // value is cut, not rounded.
    uint32_t scale = 100'000'000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      at.nanosecond += static_cast<uint32_t>(s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  if (i >= s.size()) return std::nullopt;
  if (s[i] == 'Z' || s[i] == 'z') {
    if (i + 1 != s.size()) return std::nullopt;
    return at;
  }
  if (s[i] != '+' && s[i] != '-') return std::nullopt;
  uint32_t oh = 0, om = 0;
  // Exactly six characters such as "+02:00" must remain. Testing the length first keeps s[i + 3]
  // in range and refuses trailing text.
  if (i + 6 != s.size() || !digits_at(s, i + 1, 2, oh) || s[i + 3] != ':' ||
      !digits_at(s, i + 4, 2, om) || oh > 23 || om > 59)
    return std::nullopt;
  // "-05:30" becomes -(5 * 3600 + 30 * 60) = -19800.
  at.offset_seconds = static_cast<int32_t>(oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
  return at;
}

std::string published_at_text(const PublishedAt& at) {
  std::string year;
  // parse_rfc3339 yields years 0 to 9999, which take the four-digit form; the signed forms serve
  // values set by other means.
  if (at.year > 9999)
    year = fmt::format("+{:05}", at.year);
  else if (at.year < 0)
    year = fmt::format("-{:04}", -at.year);
  else
    year = fmt::format("{:04}", at.year);
  // Trailing zeros go but one digit stays: 250,000,000 prints as "25" and 0 as "0".
  std::string fraction = fmt::format("{:09}", at.nanosecond);
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  // The sign is printed separately, so the parts are taken from the magnitude: -19800 gives 5, 30
  // and 0, printed as "-05:30:00".
  const int32_t off = at.offset_seconds < 0 ? -at.offset_seconds : at.offset_seconds;
  return fmt::format("{}-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:{:02}", year, at.month, at.day,
                     at.hour, at.minute, at.second, fraction, at.offset_seconds < 0 ? '-' : '+',
                     off / 3600, off / 60 % 60, off % 60);
}

std::string cut_release_notes(std::string notes) {
  constexpr size_t kMax = 20'000;
  if (notes.size() <= kMax) return notes;
  // notes[n] is the first byte to be dropped. While it is a UTF-8 continuation byte the cut would
  // split a character, so it moves back to the lead byte. A three-byte character starting at
  // 19,999 is dropped whole, leaving 19,999 bytes.
  size_t n = kMax;
  while (n > 0 && (static_cast<unsigned char>(notes[n]) & 0xC0) == 0x80) --n;
  notes.resize(n);
  return notes;
}

std::string percent_encode_version(std::string_view version) {
  std::string out;
  for (unsigned char c : version) {
    // "1.2.0+5" becomes "1.2.0%2B5", since a bare "+" in a query is often read as a space. Blanks
    // and "%" pass through unchanged.
    if (c <= 0x1F || c == 0x7F || c == '+' || c >= 0x80)
      out += fmt::format("%{:02X}", c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

Result<std::string> update_request_url(std::string_view endpoint, std::string_view running_version,
                                       std::string_view package_kind) {
  std::string url(endpoint);
  const std::string version = percent_encode_version(running_version);
  // The pairs hold views, so `version` must outlive both loops.
  const std::pair<std::string_view, std::string_view> fills[] = {{"current_version", version},
                                                                 {"target", kUpdateTarget},
                                                                 {"arch", kUpdateArch},
                                                                 {"bundle_type", package_kind}};
  // Matches the encoded braces in upper-case hex only, as in "%7B%7Btarget%7D%7D".
  for (const auto& [name, value] : fills)
    replace_all(url, fmt::format("%7B%7B{}%7D%7D", name), value);
  // Doubled braces are literal ones in fmt, so this pattern yields "{{target}}".
  for (const auto& [name, value] : fills) replace_all(url, fmt::format("{{{{{}}}}}", name), value);
  // Checked after filling, because a placeholder may stand in any part of the address, even the
  // host.
  if (!is_https_url(url)) return fail("the request address is not an https URL");
  return url;
}

// Success with an empty optional means a valid manifest that offers nothing newer; failure means
// the manifest itself was refused.
Result<std::optional<FoundUpdate>> read_release_manifest(std::string_view body,
                                                         const SemVer& running,
                                                         std::string_view package_kind) {
  auto doc = parse_json_document(body);
  if (!doc) return fail(doc.error());
  if (!doc->value().is_object()) return fail("the manifest is not an object");
  if (auto ok = unique_members(*doc); !ok) return fail(ok.error());

  const JsonNode* version = member(*doc, "version");
  const JsonNode* name = member(*doc, "name");
  if (version && name) return fail("the manifest has both `version` and `name`");
  if (!version) version = name;
  if (!version) return fail("missing field `version`");
  auto version_text = string_member(*version, "version");
  if (!version_text) return fail(version_text.error());
  // Removes every leading "v", so "v1.2.0" is parsed as "1.2.0".
  std::string_view stripped = *version_text;
  while (!stripped.empty() && stripped.front() == 'v') stripped.remove_prefix(1);
  auto offered = parse_semver(stripped);
  if (!offered) return fail("the version is not a semantic version");

  FoundUpdate found;
  if (const JsonNode* notes = member(*doc, "notes")) {
    auto text = optional_string(*notes, "notes");
    if (!text) return fail(text.error());
    found.notes = std::move(*text);
  }
  if (const JsonNode* date = member(*doc, "pub_date")) {
    auto text = optional_string(*date, "pub_date");
    if (!text) return fail(text.error());
    // A null date counts as absent, but a malformed one fails the whole manifest, even if its
    // version is not newer.
    if (*text) {
      found.published_at = parse_rfc3339(**text);
      if (!found.published_at) return fail("`pub_date` is not an RFC 3339 date-time");
    }
  }

  // The platform entry is looked up before the version rule, so a manifest
  // without one fails even when it offers nothing.
  const JsonNode* platforms = member(*doc, "platforms");
  // Starts as a failure; both branches below either replace it or return.
  Result<Entry> entry = fail("no entry");
  if (platforms && !platforms->value().is_null()) {
    if (!platforms->value().is_object()) return fail("`platforms` is not an object");
    if (auto ok = unique_members(*platforms); !ok) return fail(ok.error());
    const JsonNode* chosen = nullptr;
    // On x86_64 the kind "deb" looks for "linux-x86_64-deb" first and falls back to
    // "linux-x86_64". The fallback is for a missing key only: a specific entry that is present but
    // invalid fails the manifest.
    if (package_kind != "unknown")
      chosen =
          member(*platforms, fmt::format("{}-{}-{}", kUpdateTarget, kUpdateArch, package_kind));
    if (!chosen) chosen = member(*platforms, fmt::format("{}-{}", kUpdateTarget, kUpdateArch));
    if (!chosen) return fail("no entry for this platform");
    entry = read_entry(*chosen, false);
  } else {
    entry = read_entry(*doc, true);
  }
  if (!entry) return fail(entry.error());

  // An equal or older version is a normal outcome, not an error.
  if (compare_versions(*offered, running) <= 0) return std::optional<FoundUpdate>();
  // Written from the parsed version, so the leading "v" of the manifest is gone.
  found.version = semver_text(*offered);
  found.current_version = semver_text(running);
  found.url = std::move(entry->url);
  found.signature = std::move(entry->signature);
  return std::optional<FoundUpdate>(std::move(found));
}

}  // namespace bm
