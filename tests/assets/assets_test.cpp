/*
 * Checks the web page files embedded in the program against the build folder they came from. The
 * table of entries is compared with the files on disk in both number and content, then its keys,
 * media types and look-up rules are pinned. Further checks tie the page to the script and style
 * sheet it loads, and fix the text of the content security policy. The helpers read a file, an
 * entry's text or a PNG's size for these tests.
 */
#include "assets/assets.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using bm::assets::Entry;

// A file that cannot be opened gives an empty vector, which then shows up as a content mismatch.
std::vector<uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A missing key gives an empty string, so a search in the result fails the test instead of
// dereferencing nothing.
std::string text_of(std::string_view key) {
  auto bytes = bm::assets::load(key);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Width and height from a PNG's IHDR chunk.
std::pair<uint32_t, uint32_t> png_size(const std::vector<uint8_t>& png) {
  // PNG stores numbers with the high byte first: the bytes 0, 0, 2, 0 read as 2 << 8 = 512.
  auto be32 = [&](size_t at) {
    return uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 |
           uint32_t(png[at + 3]);
  };
  // The 8-byte signature, the chunk length and the chunk type fill bytes 0 to 15, so width starts
  // at 16 and height at 20. Anything under 24 bytes gives 0 x 0 instead of reading past the end.
  return png.size() >= 24 ? std::pair{be32(16), be32(20)} : std::pair{0u, 0u};
}

TEST(Assets, EveryEntryDecodesToTheBuiltFile) {
  const fs::path dist = BM_WEB_DIST;
  size_t files = 0;
  for (const auto& item : fs::recursive_directory_iterator(dist)) {
    if (item.is_regular_file()) ++files;
  }
  // Equal counts catch a built file that was never embedded; the loop below can only notice
  // entries that differ from their file.
  ASSERT_EQ(bm::assets::table().size(), files);
  for (const Entry& entry : bm::assets::table()) {
    SCOPED_TRACE(std::string(entry.key));
    auto bytes = bm::assets::load(entry.key);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size(), entry.size);
    // The key's leading slash has to go first: joining an absolute path to `dist` would discard
    // `dist`.
    EXPECT_EQ(*bytes, read_file(dist / fs::path(entry.key).relative_path()));
    // Data that does not shrink may grow a little when compressed, but by less than 16 bytes.
    EXPECT_LT(entry.compressed.size(), entry.size + 16);
  }
}

TEST(Assets, HoldsThePageItsScriptItsStyleSheetAndThreeImages) {
  std::vector<std::string> keys;
  for (const Entry& entry : bm::assets::table()) keys.emplace_back(entry.key);
  // This stops the test on a mismatch, as the fixed positions used below need all six keys.
  ASSERT_EQ(keys.size(), 6u);
  // The script and the style sheet sort by their content hashes: tell them apart by extension.
  const bool style_first = keys[0].ends_with(".css");
  const std::string style = keys[style_first ? 0 : 1];
  const std::string script = keys[style_first ? 1 : 0];
  EXPECT_TRUE(std::regex_match(style, std::regex(R"(/assets/index-[\w-]{8}\.css)"))) << style;
  EXPECT_TRUE(std::regex_match(script, std::regex(R"(/assets/index-[\w-]{8}\.js)"))) << script;
  // The rest of the table is in key order: "/assets/" sorts before "/b", "/c" and "/i", which
  // leaves these four at the end.
  EXPECT_EQ(std::vector(keys.begin() + 2, keys.end()),
            (std::vector<std::string>{"/brindlemoor.png", "/capture-icon.png", "/capture-icon.svg",
                                      "/index.html"}));

  // The page names the script and the style sheet of the same build.
  std::string html = text_of("/index.html");
  // Searching with the attribute name and both quotes makes the whole path match, not just a part
  // of it.
  EXPECT_NE(html.find("src=\"" + script + "\""), std::string::npos);
  EXPECT_NE(html.find("href=\"" + style + "\""), std::string::npos);
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);

  EXPECT_EQ(png_size(*bm::assets::load("/capture-icon.png")), std::pair(512u, 512u));
  EXPECT_EQ(png_size(*bm::assets::load("/brindlemoor.png")), std::pair(256u, 256u));
  EXPECT_NE(text_of("/capture-icon.svg").find("viewBox=\"0 0 512 512\""), std::string::npos);
}

TEST(Assets, MediaTypesFollowTheExtension) {
  for (const Entry& entry : bm::assets::table()) {
    SCOPED_TRACE(std::string(entry.key));
    std::string key(entry.key);
    // An extension outside this list gives "unexpected", so a new kind of file fails until its
    // media type is added here.
    std::string expected = key.ends_with(".html")  ? "text/html; charset=utf-8"
                           : key.ends_with(".js")  ? "text/javascript; charset=utf-8"
                           : key.ends_with(".css") ? "text/css; charset=utf-8"
                           : key.ends_with(".png") ? "image/png"
                           : key.ends_with(".svg") ? "image/svg+xml"
                                                   : "unexpected";
    EXPECT_EQ(entry.media_type, expected);
  }
}

TEST(Assets, LooksUpOnlyExactKeys) {
  EXPECT_NE(bm::assets::find("/index.html"), nullptr);
  // Near misses: no default page for "/", no query stripping, no case folding and no resolving of
  // "..". Callers have to pass the exact key.
  for (std::string_view key : {"", "/", "index.html", "/index.htm", "/index.html?view=preview",
                               "/INDEX.HTML", "/../index.html", "/assets/"}) {
    SCOPED_TRACE(std::string(key));
    EXPECT_EQ(bm::assets::find(key), nullptr);
    EXPECT_FALSE(bm::assets::load(key).has_value());
  }
}

TEST(Assets, ContentSecurityPolicyHasTheNineDirectivesInOrder) {
  // The comparison covers spacing and order as well. {loopback-origin} is expected as literal
  // text, so the policy returned here still has its placeholder unfilled.
  EXPECT_EQ(bm::assets::content_security_policy(),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob: brindlemoor-file: {loopback-origin}; "
            "media-src 'self' brindlemoor-file: {loopback-origin}; "
            "connect-src {loopback-origin} 'self'; "
            "object-src 'none'; base-uri 'self'; frame-ancestors 'none'");
}

}  // namespace
