/*
 * Checks the making, judging and reading of ids. What new_id() makes has to pass
 * is_canonical_id(), which takes a single written form, while parse_uuid_lenient() turns several
 * forms into the same 16 bytes and format_uuid() writes those back canonically.
 */
#include "core/ids.hpp"

#include <set>

#include <gtest/gtest.h>

namespace bm {
namespace {

constexpr const char* kCanonical = "0123abcd-4567-89ef-a0b1-c2d3e4f56789";

TEST(NewId, IsARandomVersion4IdInCanonicalForm) {
  // A set drops duplicates, so a final size of 1000 proves that no id came twice.
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = new_id();
    ASSERT_TRUE(is_canonical_id(id)) << id;
    // Index 14 opens the third group (8 + 1 + 4 + 1) and holds the version; index 19 opens the
    // fourth, where the variant bits 10xx leave only 8, 9, a or b.
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(IsCanonicalId, OnlyTheLowerCaseHyphenatedForm) {
  EXPECT_TRUE(is_canonical_id(kCanonical));
  // Version and variant bits are not examined.
  EXPECT_TRUE(is_canonical_id("00000000-0000-0000-0000-000000000000"));
  for (const char* other : {
           "0123ABCD-4567-89EF-A0B1-C2D3E4F56789",
           "0123abcd-4567-89ef-a0b1-c2d3e4f5678A",
           "{0123abcd-4567-89ef-a0b1-c2d3e4f56789}",
           "urn:uuid:0123abcd-4567-89ef-a0b1-c2d3e4f56789",
           "0123abcd456789efa0b1c2d3e4f56789",
           "0123abcd-4567-89ef-a0b1-c2d3e4f5678",
           "0123abcd-4567-89ef-a0b1-c2d3e4f567890",
           "0123abcd-4567-89ef-a0b1c-2d3e4f56789",
           "0123abcg-4567-89ef-a0b1-c2d3e4f56789",
           "",
       }) {
    EXPECT_FALSE(is_canonical_id(other)) << other;
  }
}

TEST(ParseUuidLenient, AcceptsTheUsualWrittenForms) {
  const auto expected = parse_uuid_lenient(kCanonical);
  ASSERT_TRUE(expected);
  EXPECT_EQ(format_uuid(*expected), kCanonical);
  // The first pair of digits, 01, is byte 0 and the last pair, 89, is byte 15.
  EXPECT_EQ((*expected)[0], 0x01);
  EXPECT_EQ((*expected)[15], 0x89);
  for (const char* form : {
           "0123ABCD-4567-89EF-A0B1-C2D3E4F56789",
           "0123abcd456789efa0b1c2d3e4f56789",
           "{0123abcd-4567-89ef-a0b1-c2d3e4f56789}",
           "urn:uuid:0123abcd-4567-89ef-A0B1-c2d3e4f56789",
       }) {
    EXPECT_EQ(parse_uuid_lenient(form), expected) << form;
  }
  // Braces and the urn prefix are taken only around the hyphenated form, so joining either with
  // bare digits fails.
  for (const char* bad : {
           "{0123abcd456789efa0b1c2d3e4f56789}",
           "(0123abcd-4567-89ef-a0b1-c2d3e4f56789)",
           "urn:uuid:0123abcd456789efa0b1c2d3e4f56789",
           "0123abcd-4567-89ef-a0b1-c2d3e4f5678g",
           "0123abcd+4567-89ef-a0b1-c2d3e4f56789",
           "0123abcd-4567-89ef-a0b1-c2d3e4f5678",
       }) {
    EXPECT_FALSE(parse_uuid_lenient(bad)) << bad;
  }
}

}  // namespace
}  // namespace bm
