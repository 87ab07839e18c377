/*
 * Exercises the file helpers against the real file system: replacing writes, bounded reads, the
 * owning File handle, rollback and random bytes. The fixture gives each test an empty folder, and
 * most tests act on it, then compare file contents, the names left behind and the system's error
 * text. Those names matter because replacing goes through a temporary file that has to be gone
 * afterwards, whether the write succeeded or not.
 */
#include "core/files.hpp"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "core/file.hpp"
#include "core/random.hpp"

namespace bm {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs apart. Process ids are reused, so a folder
    // left by an earlier run is removed first.
    dir_ = fs::temp_directory_path() /
           ("bm-files-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Sorted, because a directory iterator gives entries in no defined order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) out.push_back(entry.path().filename());
    std::ranges::sort(out);
    return out;
  }
  // The span only borrows the text, which must outlive it; the caller here passes a literal.
  static std::span<const uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
  }
  // Folds an error into the text, so one string comparison covers both outcomes. The bound of
  // 1048576 bytes lies above the largest file written here.
  static std::string text_of(const fs::path& path) {
    auto bytes = read_regular_file(path, uint64_t{1} << 20);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "error: " + bytes.error();
  }

  fs::path dir_;
};

TEST_F(FilesTest, OsErrorTextIsTheSystemTextWithTheCode) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(21), "Is a directory (os error 21)");
}

TEST_F(FilesTest, ReplacesTheTargetAndLeavesNothingElse) {
  const fs::path target = dir_ / "doc.json";
  ASSERT_TRUE(write_file_replacing(target, std::string_view("first")));
  EXPECT_EQ(text_of(target), "first");
  ASSERT_TRUE(write_file_replacing(target, std::string_view("second, longer")));
  EXPECT_EQ(text_of(target), "second, longer");
  // Empty content is a valid write: the target becomes an empty file and is neither skipped nor
  // removed.
  ASSERT_TRUE(write_file_replacing(target, std::string_view("")));
  EXPECT_EQ(text_of(target), "");
  EXPECT_EQ(names(), std::vector<std::string>{"doc.json"});
}

TEST_F(FilesTest, FailedMoveLeavesTargetAndNoTemporaryFile) {
  // Renaming a file over a folder fails, even as root.
  const fs::path target = dir_ / "taken";
  fs::create_directory(target);
  std::ofstream(target / "inside") << "kept";
  auto result = write_file_replacing(target, std::string_view("new"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Is a directory (os error 21)");
  // The listing shows that the temporary file was cleaned up after the failed rename.
  EXPECT_EQ(names(), std::vector<std::string>{"taken"});
  EXPECT_EQ(text_of(target / "inside"), "kept");
}

TEST_F(FilesTest, AFilledWriteStreamsItsContentOrLeavesTheTargetAsItWas) {
  // The writer that a copy too large to hold, and the settings file with its
  // private mode and temporary name, go through.
  std::ofstream(dir_ / "doc") << "old";
  // O_PATH is enough for a handle that only serves as the base for relative names.
  auto folder = File::open(dir_, O_PATH | O_DIRECTORY);
  ASSERT_TRUE(folder);
  // The filler receives the open file and writes it in pieces. Its status decides whether the
  // target is replaced.
  const auto twice = [](File& file) -> Status {
    if (auto first = file.write_all(std::string_view("new ")); !first) return first;
    return file.write_all(std::string_view("content"));
  };
  // The umask can only be read by setting it, so it is changed and put back at once.
  const ::mode_t mask = ::umask(022);
  ::umask(mask);
  ASSERT_TRUE(
      write_file_replacing_at(*folder, "doc", twice, {.temp = "doc-mine.tmp", .mode = 0600}));
  EXPECT_EQ(text_of(dir_ / "doc"), "new content");
  // The system removes the umask bits from the requested mode when it creates the file, so the
  // expectation does the same.
  EXPECT_EQ(fs::status(dir_ / "doc").permissions(), fs::perms(0600 & ~mask));
  EXPECT_EQ(names(), std::vector<std::string>{"doc"});

  // Leaves a partial write before failing. Those bytes must never reach the target, and the
  // filler's own message must come back unchanged.
  const auto failing = [](File& file) -> Status {
    (void)file.write_all(std::string_view("half"));
    return fail("the source went away");
  };
  auto refused = write_file_replacing_at(*folder, "doc", failing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the source went away");
  EXPECT_EQ(text_of(dir_ / "doc"), "new content");
  EXPECT_EQ(names(), std::vector<std::string>{"doc"});
}

TEST_F(FilesTest, MissingFolderFailsWithTheSystemText) {
  auto result = write_file_replacing(dir_ / "missing" / "doc.json", std::string_view("x"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
  // The missing parent folder is not created on the way.
  EXPECT_TRUE(names().empty());
}

TEST_F(FilesTest, TemporaryNameReplacesTheLastExtension) {
  // The temporary file no longer exists when the call returns, so its name is caught through
  // inotify. Watching IN_CREATE alone leaves out the final rename, which is reported as a move.
  // Non-blocking mode makes the read loop end once the events are drained.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir_.c_str(), IN_CREATE), 0);
  ASSERT_TRUE(write_file_replacing(dir_ / "a.b.json", std::string_view("1")));
  ASSERT_TRUE(write_file_replacing(dir_ / "README", std::string_view("2")));
  std::vector<std::string> created;
  // The buffer is read as inotify_event records and needs their alignment.
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* p = buffer; p < buffer + n;) {
      auto* event = reinterpret_cast<inotify_event*>(p);
      if (event->len) created.emplace_back(event->name);
      // Records vary in length: a fixed header, then len bytes of name including its padding.
      p += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watch);
  // The shape of a random (version 4) UUID, with its fixed 4 and a variant digit of 8, 9, a or b.
  const std::string id = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";
  ASSERT_EQ(created.size(), 2u);
  // Only ".json" gives way, so "a.b" stays in the name; README has no extension and is kept whole.
  EXPECT_TRUE(std::regex_match(created[0], std::regex("a\\.b\\." + id + "\\.tmp"))) << created[0];
  EXPECT_TRUE(std::regex_match(created[1], std::regex("README\\." + id + "\\.tmp"))) << created[1];
  EXPECT_EQ(names(), (std::vector<std::string>{"README", "a.b.json"}));
}

TEST_F(FilesTest, ReadFileReturnsTheWholeFileOrTheSystemText) {
  std::string big(300'000, '\0');
  // As 31 is odd, the pattern passes through all 256 byte values, zero included, so a read that
  // stopped at a zero byte would show.
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 31);
  ASSERT_TRUE(write_file_replacing(dir_ / "big", std::string_view(big)));
  EXPECT_EQ(text_of(dir_ / "big"), big);
  EXPECT_EQ(text_of(dir_ / "nothing"), "error: No such file or directory (os error 2)");
  EXPECT_EQ(text_of(dir_), "error: Is a directory (os error 21)");
  // Files whose size the system does not know in advance.
  EXPECT_NE(text_of("/proc/self/status").find("Name:"), std::string::npos);
}

// Exclusive creation does not follow a symbolic link, so even one that points nowhere counts as
// existing, and its target must not appear.
TEST_F(FilesTest, CreateNewRefusesEveryExistingEntryAndKeepsTheCause) {
  std::ofstream(dir_ / "file") << "kept";
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  fs::create_directory(dir_ / "folder");
  for (const char* name : {"file", "dangling", "folder"}) {
    auto made = File::create_new(dir_ / name);
    ASSERT_FALSE(made) << name;
    // Checked right after the call, because errno holds only until something else changes it.
    EXPECT_EQ(errno, EEXIST) << name;
    EXPECT_EQ(made.error(), "File exists (os error 17)") << name;
  }
  EXPECT_EQ(text_of(dir_ / "file"), "kept");
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

TEST_F(FilesTest, WritesInOrderAndAtPositions) {
  // Mode 0600 is checked at the end, once the file is closed.
  auto file = File::create_new(dir_ / "out", 0600);
  ASSERT_TRUE(file) << file.error();
  ASSERT_TRUE(file->write_all("header...."));
  ASSERT_TRUE(file->write_all(std::string(100'000, 'x')));
  // A size field patched in afterwards must not move the append position.
  ASSERT_TRUE(file->write_all_at(6, bytes("1234")));
  ASSERT_TRUE(file->write_all("end"));
  ASSERT_TRUE(file->sync());
  EXPECT_TRUE(file->close());
  EXPECT_FALSE(*file);
  // The first write put dots at offsets 6 to 9, and the positioned write turned them into "1234".
  // "end" still lands after the long run.
  EXPECT_EQ(text_of(dir_ / "out"), "header1234" + std::string(100'000, 'x') + "end");
  EXPECT_EQ(fs::status(dir_ / "out").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(FilesTest, OwnershipMovesAndClosesOnce) {
  auto opened = File::open(dir_, O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(opened);
  // The raw number identifies the descriptor while its owner changes.
  const int fd = opened->get();
  EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  File moved = std::move(*opened);
  // A moved-from File is empty, so its destructor has nothing to close.
  EXPECT_FALSE(*opened);
  EXPECT_EQ(moved.get(), fd);
  File assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.get(), fd);
  { File gone = std::move(assigned); }
  // Asking for flags on a closed descriptor fails with EBADF. Nothing may open a file between the
  // scope above and this line, or the number could be in use again.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // closed by the last owner
  EXPECT_EQ(errno, EBADF);
}

TEST_F(FilesTest, OpenAtIsRelativeToTheFolderAndKnowsItsRealPath) {
  fs::create_directory(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  auto folder = File::open(dir_ / "link", O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(folder);
  // The folder was opened through the link, but the path reported is the one the link leads to.
  EXPECT_EQ(*folder->real_path(), fs::canonical(dir_ / "real"));
  ASSERT_TRUE(File::create_new_at(*folder, "inside"));
  EXPECT_TRUE(fs::exists(dir_ / "real" / "inside"));
  EXPECT_TRUE(File::open_at(*folder, "inside", O_RDONLY));
}

TEST_F(FilesTest, BoundedReadTakesOnlyRegularFilesWithinTheBound) {
  std::ofstream(dir_ / "ten") << "0123456789";
  fs::create_symlink(dir_ / "ten", dir_ / "link");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder");
  struct Case {
    fs::path path;
    uint64_t bound;
    std::string expected;  // the content, or "error: " and the text
  };
  // A file of exactly the bound is accepted, 10 bytes with bound 10, and bound 9 refuses it. The
  // bound could not stop a read from a pipe or device from blocking or running on, so the kind of
  // file matters too.
  const Case cases[] = {
      {dir_ / "ten", 10, "0123456789"},
      {dir_ / "ten", 9, "error: File is larger than 9 bytes"},
      {dir_ / "link", 100, "error: Too many levels of symbolic links (os error 40)"},
      {dir_ / "fifo", 100, "error: Not a regular file"},  // no writer: would block
      {"/dev/zero", 100, "error: Not a regular file"},
      // A folder keeps the words the library always gave for one.
      {dir_ / "folder", 100, "error: Is a directory (os error 21)"},
      {dir_ / "missing", 100, "error: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    auto read = read_regular_file(c.path, c.bound);
    EXPECT_EQ(read ? std::string(read->begin(), read->end()) : "error: " + read.error(), c.expected)
        << c.path;
  }
  auto folder = File::open(dir_, O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(folder);
  EXPECT_TRUE(read_regular_file_at(*folder, "ten", 10));
  // The variant relative to a folder refuses links as well.
  EXPECT_FALSE(read_regular_file_at(*folder, "link", 10));
}

TEST_F(FilesTest, RollbackRemovesTheFilesOfAnUnfinishedWrite) {
  // The unfinished round runs first and removes both files, so the second round starts clean.
  for (bool finished : {false, true}) {
    const fs::path a = dir_ / "a", b = dir_ / "b";
    {
      // Its destructor deletes the added files unless commit was called, which is why the
      // existence checks come after this scope.
      FileRollback rollback;
      std::ofstream(a) << "a";
      rollback.add(a);
      std::ofstream(b) << "b";
      rollback.add(b);
      if (finished) rollback.commit();
    }
    EXPECT_EQ(fs::exists(a), finished);
    EXPECT_EQ(fs::exists(b), finished);
  }
}

TEST(RandomBytes, FillsTheWholeBuffer) {
  // 64 zero bytes by chance would take 2^512 tries.
  using Block = std::array<uint8_t, 64>;
  Block a{}, b{};
  random_bytes(a);
  random_bytes(b);
  EXPECT_NE(a, Block{});
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace bm
