#include "core/files.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

namespace bm {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("bm-files-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) out.push_back(entry.path().filename());
    std::ranges::sort(out);
    return out;
  }
  static std::string text_of(const fs::path& path) {
    auto bytes = read_file(path);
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
  EXPECT_EQ(names(), std::vector<std::string>{"taken"});
  EXPECT_EQ(text_of(target / "inside"), "kept");
}

TEST_F(FilesTest, MissingFolderFailsWithTheSystemText) {
  auto result = write_file_replacing(dir_ / "missing" / "doc.json", std::string_view("x"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(names().empty());
}

TEST_F(FilesTest, TemporaryNameReplacesTheLastExtension) {
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir_.c_str(), IN_CREATE), 0);
  ASSERT_TRUE(write_file_replacing(dir_ / "a.b.json", std::string_view("1")));
  ASSERT_TRUE(write_file_replacing(dir_ / "README", std::string_view("2")));
  std::vector<std::string> created;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* p = buffer; p < buffer + n;) {
      auto* event = reinterpret_cast<inotify_event*>(p);
      if (event->len) created.emplace_back(event->name);
      p += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watch);
  const std::string id = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";
  ASSERT_EQ(created.size(), 2u);
  EXPECT_TRUE(std::regex_match(created[0], std::regex("a\\.b\\." + id + "\\.tmp"))) << created[0];
  EXPECT_TRUE(std::regex_match(created[1], std::regex("README\\." + id + "\\.tmp"))) << created[1];
  EXPECT_EQ(names(), (std::vector<std::string>{"README", "a.b.json"}));
}

TEST_F(FilesTest, ReadFileReturnsTheWholeFileOrTheSystemText) {
  std::string big(300'000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 31);
  ASSERT_TRUE(write_file_replacing(dir_ / "big", std::string_view(big)));
  EXPECT_EQ(text_of(dir_ / "big"), big);
  EXPECT_EQ(text_of(dir_ / "nothing"), "error: No such file or directory (os error 2)");
  EXPECT_EQ(text_of(dir_), "error: Is a directory (os error 21)");
  // Files whose size the system does not know in advance.
  EXPECT_NE(text_of("/proc/self/status").find("Name:"), std::string::npos);
}

}  // namespace
}  // namespace bm
