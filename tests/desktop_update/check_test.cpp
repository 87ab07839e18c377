// The check's pure rules: versions, the manifest, notes, dates, the address.
#include <gtest/gtest.h>

#include "desktop_update/manifest.hpp"
#include "desktop_update/semver.hpp"
#include "desktop_update/update.hpp"

namespace bm {
namespace {

// Numbers must fit 64 bits: 18446744073709551615 is the largest that does, and one more is
// refused. Leading zeros are barred in the three core numbers and in all-digit pre-release parts
// (01), but allowed in mixed parts (0a) and in build metadata (001).
TEST(SemVer, StrictParsing) {
  const std::pair<const char*, bool> table[] = {
      {"0.1.0", true},
      {"1.2.3-beta.1+build.7", true},
      {"1.0.0-x-y.0a", true},
      {"1.0.0+001", true},
      {"18446744073709551615.0.0", true},
      {"01.0.0", false},
      {"1.00.0", false},
      {"1.0.0-01", false},
      {"18446744073709551616.0.0", false},
      {"1.0", false},
      {"1.0.0-", false},
      {"1.0.0+", false},
      {"1.0.0-a..b", false},
      {"1.0.0-a_b", false},
      {"v1.0.0", false},
      {" 1.0.0", false},
      {"1.0.0.0", false},
  };
  for (const auto& [text, ok] : table) {
    const auto v = parse_semver(text);
    EXPECT_EQ(v.has_value(), ok) << text;
    if (v) {
      // Writing the parsed version back has to give the same text, so nothing such as the zeros of
      // +001 is lost in parsing.
      EXPECT_EQ(semver_text(*v), text);
    }
  }
}

// Semantic Versioning ignores build metadata in ordering; here it breaks ties, so 0.1.0+1 is newer
// than 0.1.0. All-digit parts compare by value, as in +2 before +10, even where they exceed 64
// bits. Equal values with different zeros still differ, +2 before +02. Digits come before letters,
// and letters go by byte value, A before a.
TEST(SemVer, OrderIncludesBuildMetadata) {
  // Each row: a < b.
  const std::pair<const char*, const char*> less[] = {
      {"0.1.0", "0.2.0"},
      {"0.9.0", "0.10.0"},
      {"1.0.0-rc.1", "1.0.0"},
      {"0.1.0-rc.1", "0.1.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0-1", "1.0.0-a"},
      {"1.0.0-99999999999999999999", "1.0.0-100000000000000000000"},
      {"0.1.0", "0.1.0+1"},
      {"0.1.0+1", "0.1.0+2"},
      {"0.1.0+2", "0.1.0+10"},
      {"0.1.0+2", "0.1.0+02"},
      {"0.1.0+9", "0.1.0+a"},
      {"0.1.0+a", "0.1.0+a.1"},
      {"0.1.0+A", "0.1.0+a"},
  };
  for (const auto& [a, b] : less) {
    const auto va = parse_semver(a), vb = parse_semver(b);
    ASSERT_TRUE(va && vb) << a << " " << b;
    // Both directions are checked, so a comparison that favours one side regardless of the values
    // can't pass.
    EXPECT_LT(compare_versions(*va, *vb), 0) << a << " < " << b;
    EXPECT_GT(compare_versions(*vb, *va), 0) << b << " > " << a;
  }
  EXPECT_EQ(compare_versions(*parse_semver("1.2.3+x"), *parse_semver("1.2.3+x")), 0);
}

// The version member is inserted as raw JSON text, which lets a row rename it, repeat it or give
// it a wrong type. A non-empty extra must bring its own leading comma.
std::string manifest(std::string_view version_member, std::string_view extra = "") {
  return std::string("{") + std::string(version_member) +
         R"(,"platforms":{"linux-x86_64":{"url":"https://127.0.0.1/p","signature":"c2ln"}})" +
         std::string(extra) + "}";
}

struct ManifestCase {
  std::string body;
  std::string running = "0.1.0";
  // "fail", "none", or the offered version.
  std::string want;
};

TEST(ReleaseManifest, EntryLookupThenTheVersionRule) {
  // Kept without braces so that the same two members can stand inside a platform object or at the
  // top level of the manifest.
  const std::string entry = R"("url":"https://127.0.0.1/p","signature":"c2ln")";
  // Leading lower-case v's are dropped, even two, while V is refused. "name" stands in for
  // "version", but giving both fails. The windows row offers an older version and still fails
  // instead of giving "none", because the platform entry is looked up before versions are
  // compared. With platforms null or absent, the top-level url and signature are used. Unknown
  // members are ignored, yet a known one of the wrong type, or a pub_date in another format, fails
  // the whole manifest.
  const std::vector<ManifestCase> table = {
      {manifest(R"("version":"0.1.0")"), "0.1.0", "none"},
      {manifest(R"("version":"0.0.9")"), "0.1.0", "none"},
      {manifest(R"("version":"v0.2.0")"), "0.1.0", "0.2.0"},
      {manifest(R"("version":"vv0.2.0")"), "0.1.0", "0.2.0"},
      {manifest(R"("version":"V0.2.0")"), "0.1.0", "fail"},
      {manifest(R"("version":"0.1.0-rc.1")"), "0.1.0", "none"},
      {manifest(R"("version":"0.2.0-beta.1")"), "0.1.0", "0.2.0-beta.1"},
      {manifest(R"("version":"0.1.0+1")"), "0.1.0", "0.1.0+1"},
      {manifest(R"("version":"0.1.0+10")"), "0.1.0+2", "0.1.0+10"},
      {manifest(R"("version":"0.1.0+02")"), "0.1.0+2", "0.1.0+02"},
      {manifest(R"("version":"0.1.0+1")"), "0.1.0+2", "none"},
      {manifest(R"("name":"0.2.0")"), "0.1.0", "0.2.0"},
      {manifest(R"("version":"0.2.0","name":"0.2.0")"), "0.1.0", "fail"},
      {manifest(R"("version":"0.2.0","version":"0.3.0")"), "0.1.0", "fail"},
      {manifest(R"("version":2)"), "0.1.0", "fail"},
      {manifest(R"("version":"0.2.0")", R"(,"pub_date":"01/03/2025")"), "0.1.0", "fail"},
      {manifest(R"("version":"0.2.0")", R"(,"notes":7)"), "0.1.0", "fail"},
      {manifest(R"("version":"0.2.0")", R"(,"unknown":{"x":1})"), "0.1.0", "0.2.0"},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64-deb":{)" + entry + "}}}", "0.1.0", "fail"},
      {R"({"version":"0.0.1","platforms":{"windows-x86_64":{)" + entry + "}}}", "0.1.0", "fail"},
      {R"({"version":"0.2.0","platforms":null,)" + entry + "}", "0.1.0", "0.2.0"},
      {R"({"version":"0.2.0","platforms":null,"url":"https://127.0.0.1/p"})", "0.1.0", "fail"},
      {R"({"version":"0.2.0",)" + entry + "}", "0.1.0", "0.2.0"},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://127.0.0.1/p"}}})", "0.1.0",
       "fail"},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"http://127.0.0.1/p","signature":"c2ln"}}})",
       "0.1.0", "fail"},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://127.0.0.1/p","signature":"c2ln","extra":1}}})",
       "0.1.0", "0.2.0"},
      {"<html></html>", "0.1.0", "fail"},
      {"[]", "0.1.0", "fail"},
  };
  for (const auto& c : table) {
    auto found = read_release_manifest(c.body, *parse_semver(c.running), "unknown");
    if (c.want == "fail") {
      EXPECT_FALSE(found) << c.body;
      continue;
    }
    // The result has two layers: an error, or a success that may hold no update. "none" must be a
    // success with an empty inner value, so that "up to date" stays distinct from a failed check.
    ASSERT_TRUE(found) << c.body << ": " << found.error();
    if (c.want == "none") {
      EXPECT_FALSE(found->has_value()) << c.body;
    } else {
      ASSERT_TRUE(found->has_value()) << c.body;
      EXPECT_EQ((*found)->version, c.want);
      // The version that was passed in travels with the offer, written back in full including any
      // build metadata.
      EXPECT_EQ((*found)->current_version, c.running);
      EXPECT_EQ((*found)->url, "https://127.0.0.1/p");
      EXPECT_EQ((*found)->signature, "c2ln");
    }
  }
}

// With the kind "appimage", linux-x86_64-appimage wins over the plain linux-x86_64 entry; with
// "unknown", the plain key is used although the more specific one is present.
TEST(ReleaseManifest, KnownPackageKindTriesItsOwnKeyFirst) {
  const std::string body =
      R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://h/a","signature":"a"},)"
      R"("linux-x86_64-appimage":{"url":"https://h/b","signature":"b"}}})";
  EXPECT_EQ((*read_release_manifest(body, *parse_semver("0.1.0"), "appimage"))->url, "https://h/b");
  EXPECT_EQ((*read_release_manifest(body, *parse_semver("0.1.0"), "unknown"))->url, "https://h/a");
}

// Without an update the keys are all still there, with null for what is not known, so a reader of
// the response sees one shape in both cases. Notes pass through as they came, markup included.
TEST(CheckResponse, NoUpdateAndAFoundOne) {
  EXPECT_EQ(
      check_response_value(std::nullopt, "0.1.0").dump(),
      R"({"available":false,"configured":true,"currentVersion":"0.1.0","notes":null,"publishedAt":null,"version":null})");
  auto found = read_release_manifest(
      manifest(R"("version":"0.2.0")", R"(,"notes":"<b>x</b>","pub_date":"2025-03-01T08:05:00Z")"),
      *parse_semver("0.1.0"), "unknown");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(
      check_response_value(*found, "0.1.0").dump(),
      R"({"available":true,"configured":true,"currentVersion":"0.1.0","notes":"<b>x</b>","publishedAt":"2025-03-01 8:05:00.0 +00:00:00","version":"0.2.0"})");
}

// The limit is 20,000 bytes, not characters.
TEST(ReleaseNotes, CutAtACharacterBoundary) {
  EXPECT_EQ(cut_release_notes(std::string(20'000, 'a')).size(), 20'000u);
  EXPECT_EQ(cut_release_notes(std::string(20'001, 'a')).size(), 20'000u);
  // A three-byte character at bytes 19,999..20,001.
  std::string notes = std::string(19'999, 'a') + "\xE2\x82\xAC" + "tail";
  // The limit falls after the first byte of the three-byte character, so the cut moves back to its
  // start and 19,999 bytes remain.
  EXPECT_EQ(cut_release_notes(notes), std::string(19'999, 'a'));
  // Continuation bytes alone offer no boundary to stop at, so the cut goes back to the beginning.
  EXPECT_EQ(cut_release_notes(std::string(30'000, '\x80')), "");
}

// The time stays in the offset it was given in: 18:05:30.250+02:00 is not converted to UTC. On
// output the hour loses its leading zero, the fraction its trailing ones (.250 becomes .25), and
// digits past the ninth are cut, not rounded. A missing fraction is written as .0, and -00:00
// becomes +00:00.
TEST(PublishedAt, Rfc3339InAndTextOut) {
  const std::pair<const char*, const char*> table[] = {
      {"2025-03-01T08:05:00Z", "2025-03-01 8:05:00.0 +00:00:00"},
      {"2025-03-01T18:05:30.250+02:00", "2025-03-01 18:05:30.25 +02:00:00"},
      {"2025-03-01t18:05:30z", "2025-03-01 18:05:30.0 +00:00:00"},
      {"2025-03-01T18:05:30.1234567891-05:30", "2025-03-01 18:05:30.123456789 -05:30:00"},
      {"2025-03-01T00:00:00-00:00", "2025-03-01 0:00:00.0 +00:00:00"},
      {"2024-02-29T12:00:00Z", "2024-02-29 12:00:00.0 +00:00:00"},
      {"0001-01-01T00:00:00Z", "0001-01-01 0:00:00.0 +00:00:00"},
      {"2025-03-01 08:05:00Z", nullptr},
      {"2025-03-01T08:05:60Z", nullptr},
      {"2025-02-29T08:05:00Z", nullptr},
      {"2025-13-01T08:05:00Z", nullptr},
      {"2025-03-01T08:05:00", nullptr},
      {"2025-03-01T08:05:00.Z", nullptr},
      {"01/03/2025", nullptr},
  };
  for (const auto& [in, out] : table) {
    const auto at = parse_rfc3339(in);
    EXPECT_EQ(at.has_value(), out != nullptr) << in;
    // out is null for rows that must be refused, and at is empty when parsing failed; neither may
    // be used then.
    if (at && out) {
      EXPECT_EQ(published_at_text(*at), out) << in;
    }
  }
}

TEST(RequestAddress, VersionEncodedAndEveryPlaceholderFilled) {
  EXPECT_EQ(percent_encode_version("0.1.0+7"), "0.1.0%2B7");
  // The length is given in bytes. Control characters and each byte of a multi-byte character are
  // escaped one by one, with upper-case digits.
  EXPECT_EQ(percent_encode_version(std::string("a\x01\x7f\xc3\xa9", 5)), "a%01%7F%C3%A9");
  const std::string tpl =
      "https://h:8443/api/v1/capture/updates/{{target}}/{{arch}}/{{current_version}}";
  EXPECT_EQ(*update_request_url(tpl, "0.1.0", "unknown"),
            "https://h:8443/api/v1/capture/updates/linux/x86_64/0.1.0");
  // Braces that are already percent-encoded in the template count as a placeholder too, which is
  // why linux appears twice. The plus in the version must arrive as %2B.
  EXPECT_EQ(*update_request_url("https://h/%7B%7Btarget%7D%7D/{{target}}/{{bundle_type}}/"
                                "{{current_version}}",
                                "0.1.0+7", "unknown"),
            "https://h/linux/linux/unknown/0.1.0%2B7");
  // A template that is not https is refused even though its placeholder could be filled.
  EXPECT_FALSE(update_request_url("http://h/{{target}}", "0.1.0", "unknown"));
}

}  // namespace
}  // namespace bm
