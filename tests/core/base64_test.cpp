/*
 * Pins the base64 codec in both directions: known texts, a round trip over generated bytes, and
 * the exact message for malformed input. Encoding gives its text directly, while decoding gives
 * either the bytes or an error text, which is why the tests check the result before they read it.
 */
#include "core/base64.hpp"

#include <random>

#include <gtest/gtest.h>

namespace bm {
namespace {

std::vector<uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST(Base64, EncodesWithPadding) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF", "+/8="},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(bytes_of(plain)), encoded);
    EXPECT_EQ(base64_decode(encoded), bytes_of(plain)) << encoded;
  }
}

TEST(Base64, RoundTripsAnyBytes) {
  // The fixed seed makes a failure repeatable.
  std::mt19937 random(7);
  // Lengths 0 to 69 cover every remainder of division by 3, and so each form of padding.
  for (size_t length = 0; length < 70; ++length) {
    std::vector<uint8_t> bytes(length);
    for (auto& b : bytes) b = uint8_t(random());
    auto back = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, bytes);
  }
}

TEST(Base64, StrictDecodingNamesTheFault) {
  // "QR==" fails because one byte uses 8 of the 12 bits in two symbols and the 4 left over must be
  // zero; R is 17, binary 010001.
  const std::pair<const char*, const char*> cases[] = {
      {"QQ", "Invalid padding"},
      {"QQ=", "Invalid padding"},
      {"QUJDRA=", "Invalid padding"},
      {"Q", "Invalid input length: 1"},
      {"QUJDR", "Invalid input length: 5"},
      {"QR==", "Invalid last symbol 82, offset 1."},
      {"QUJ=", "Invalid last symbol 74, offset 2."},
      {"QQ==QQ==", "Invalid symbol 61, offset 2."},
      {"Q===", "Invalid symbol 61, offset 1."},
      {"=", "Invalid symbol 61, offset 0."},
      {"QQ=A", "Invalid symbol 61, offset 2."},
      {"QUJD\n", "Invalid symbol 10, offset 4."},
      // A stray last byte is reported before an earlier fault.
      {"=QQQ\n", "Invalid symbol 10, offset 4."},
      {"QU JD", "Invalid symbol 32, offset 2."},
      {"QUJ*", "Invalid symbol 42, offset 3."},
      {"Zm9v-_8=", "Invalid symbol 45, offset 4."},
      {"\xC3\xA9", "Invalid symbol 195, offset 0."},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto decoded = base64_decode(text);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), message);
  }
}

}  // namespace
}  // namespace bm
