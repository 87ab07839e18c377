/*
 * Pins down how page addresses and Range headers turn into files and byte ranges, and which files
 * may leave the library. Decoding an address, reading a range and encoding a file URI are tested
 * on strings alone. The two file checks run against a temporary library with symbolic links and
 * `..` paths that lead out of the allowed folder, so the answer has to depend on where a path
 * really ends and not on its spelling.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "main/temp_home.hpp"
#include "shell/gtk/local_files.hpp"

namespace bm::shell::gtk {
namespace {

namespace fs = std::filesystem;

TEST(LocalFileUrl, DecodesOnlyItsOwnAbsoluteForm) {
  EXPECT_EQ(local_file_path("brindlemoor-file://localhost/a%20b/c%23d.mp4"), "/a b/c#d.mp4");
  EXPECT_EQ(local_file_path("brindlemoor-file://localhost/x.mp4?t=1#f"), "/x.mp4");
  EXPECT_EQ(local_file_path("brindlemoor-file://localhost/%E2%80%A8"), "/\xE2\x80\xA8");
  EXPECT_EQ(local_file_path("brindlemoor-file://otherhost/x"), std::nullopt);
  EXPECT_EQ(local_file_path("file:///etc/passwd"), std::nullopt);
  // A zero byte would cut the path short in C file calls, so it is refused rather than decoded; a
  // cut-off or non-hex escape is refused too.
  EXPECT_EQ(local_file_path("brindlemoor-file://localhost/a%00b"), std::nullopt);
  EXPECT_EQ(local_file_path("brindlemoor-file://localhost/a%2"), std::nullopt);
  EXPECT_EQ(local_file_path("brindlemoor-file://localhost/a%zz"), std::nullopt);
}

TEST(LocalFileRange, AnswersOneRangeOrTheWholeFile) {
  struct Case {
    std::optional<std::string_view> header;
    uint64_t size;
    RangeRequest::Kind kind;
    uint64_t first, last;
  };
  using K = RangeRequest::Kind;
  // `first` and `last` are inclusive and are compared only for Partial. Of 100 bytes the last is
  // 99, so `-10` means 100 - 10 = 90 to 99, an end of 500 is cut to 99, and a start of 100 is out
  // of reach. Malformed, reversed or multiple ranges fall back to the whole file.
  for (const auto& c : std::initializer_list<Case>{
           {std::nullopt, 100, K::Whole, 0, 0},
           {"bytes=0-", 100, K::Partial, 0, 99},
           {"bytes=10-19", 100, K::Partial, 10, 19},
           {"bytes=90-500", 100, K::Partial, 90, 99},
           {"bytes=-10", 100, K::Partial, 90, 99},
           {"bytes=-500", 100, K::Partial, 0, 99},
           {"bytes=100-", 100, K::Unsatisfiable, 0, 0},
           {"bytes=-0", 100, K::Unsatisfiable, 0, 0},
           {"bytes=0-", 0, K::Unsatisfiable, 0, 0},
           {"bytes=5-1", 100, K::Whole, 0, 0},
           {"bytes=0-1,5-6", 100, K::Whole, 0, 0},
           {"items=0-1", 100, K::Whole, 0, 0},
           {"bytes=a-b", 100, K::Whole, 0, 0},
       }) {
    RangeRequest r = parse_range(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind) << c.header.value_or("(none)");
    if (r.kind == K::Partial) {
      EXPECT_EQ(r.first, c.first) << *c.header;
      EXPECT_EQ(r.last, c.last) << *c.header;
    }
  }
}

class LibraryFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root / "recordings" / "sub");
    fs::create_directories(root / "captures");
    write(root / "recordings" / "a.mp4", "0123456789");
    write(root / "recordings" / "sub" / "deep.mp4", "x");
    write(root / "captures" / "c.png", "png");
    write(root / "preferences.json", "{}");
    // One link leaves recordings and one stays in it; both have names directly inside the folder,
    // so only their targets tell them apart.
    fs::create_symlink(root / "captures" / "c.png", root / "recordings" / "out.png");
    fs::create_symlink(root / "recordings" / "a.mp4", root / "recordings" / "in.mp4");
  }
  static void write(const fs::path& p, std::string_view text) { std::ofstream(p) << text; }
  // `path` goes in as it stands, so a case writes its own escapes, such as `%2E%2E` for `..`.
  std::string url(const std::string& path) {
    return "brindlemoor-file://localhost" + (root / "recordings").string() + path;
  }
  bm::testing::TempDir root{"local-files"};
};

TEST_F(LibraryFolder, ServesOnlyRegularFilesDirectlyInRecordings) {
  struct Case {
    std::string url;
    std::optional<Refusal> refusal;
  };
  for (const auto& c : std::vector<Case>{
           {url("/a.mp4"), std::nullopt},
           {url("/in.mp4"), std::nullopt},  // a link that stays inside
           {url("/out.png"), Refusal::Forbidden},
           {url("/../captures/c.png"), Refusal::Forbidden},
           {url("/%2E%2E/preferences.json"), Refusal::Forbidden},
           {url("/sub/deep.mp4"), Refusal::Forbidden},
           {url("/sub"), Refusal::Forbidden},
           {url("/missing.mp4"), Refusal::NotFound},
           {"brindlemoor-file://localhost" + (root / "preferences.json").string(),
            Refusal::Forbidden},
           {"brindlemoor-file://elsewhere" + (root / "recordings/a.mp4").string(),
            Refusal::Forbidden},
       }) {
    auto served = open_recording(c.url, root / "recordings");
    if (c.refusal) {
      ASSERT_FALSE(served) << c.url;
      EXPECT_EQ(served.error(), *c.refusal) << c.url;
    } else {
      ASSERT_TRUE(served) << c.url;
      // Both accepted addresses end at a.mp4, whose text is ten bytes long.
      EXPECT_EQ(served->size, 10u);
      EXPECT_EQ(served->media_type, "video/mp4");
    }
  }
}

TEST_F(LibraryFolder, DragOutAcceptsRegularFilesOfTheLibraryOnly) {
  EXPECT_TRUE(regular_file_inside(root / "captures" / "c.png", root));
  EXPECT_TRUE(regular_file_inside(root / "recordings" / "sub" / "deep.mp4", root));
  EXPECT_FALSE(regular_file_inside(root / "captures", root));
  // Two steps up from captures leaves the library, though the path begins with its root.
  EXPECT_FALSE(regular_file_inside(root / "captures" / ".." / ".." / "x", root));
  EXPECT_FALSE(regular_file_inside("/etc/passwd", root));
  EXPECT_FALSE(regular_file_inside("captures/c.png", root));
  fs::create_symlink("/etc/passwd", root / "captures" / "leak");
  EXPECT_FALSE(regular_file_inside(root / "captures" / "leak", root));
}

TEST(FileUri, PercentEncodesEverythingButUnreservedAndSlash) {
  // The percent sign itself becomes %25, or decoding would give another name.
  EXPECT_EQ(file_uri("/home/a b/100%#?.png"), "file:///home/a%20b/100%25%23%3F.png");
  // `é` is two bytes in UTF-8 and gets two escapes. A raw CR LF would end an entry in a URI list.
  EXPECT_EQ(file_uri("/t/\xC3\xA9\r\n"), "file:///t/%C3%A9%0D%0A");
}

}  // namespace
}  // namespace bm::shell::gtk
