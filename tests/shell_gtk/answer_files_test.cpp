#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "shell/gtk/answer_files.hpp"

namespace bm::shell::gtk {
namespace {

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + seed);
  return bytes;
}

// What the web process would read: the first `size` bytes of the file.
std::vector<uint8_t> read_back(const AnswerFiles::Lent& lent) {
  std::vector<uint8_t> bytes(lent.size);
  EXPECT_EQ(::pread(lent.fd.get(), bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
  return bytes;
}

ino_t inode(const AnswerFiles::Lent& lent) {
  struct stat st {};
  EXPECT_EQ(::fstat(lent.fd.get(), &st), 0);
  return st.st_ino;
}

constexpr size_t kFrame = 3 << 20;

TEST(AnswerFiles, AFileIsWrittenAgainOnlyOnceItsReaderIsDone) {
  AnswerFiles files;
  auto first = files.write(pattern(kFrame, 1));
  ASSERT_TRUE(first);
  EXPECT_EQ(read_back(*first), pattern(kFrame, 1));
  EXPECT_NE(first->token, "");

  // Not read yet: the next answer gets a file of its own and the first keeps its bytes.
  auto second = files.write(pattern(kFrame, 2));
  ASSERT_TRUE(second);
  EXPECT_NE(inode(*second), inode(*first));
  EXPECT_NE(second->token, first->token);
  EXPECT_EQ(read_back(*first), pattern(kFrame, 1));

  // Read: the same file carries the next answer of about its size, cut to it.
  files.read(first->token);
  auto third = files.write(pattern(kFrame - 5000, 3));
  ASSERT_TRUE(third);
  EXPECT_EQ(inode(*third), inode(*first));
  EXPECT_EQ(read_back(*third), pattern(kFrame - 5000, 3));
  struct stat st {};
  ASSERT_EQ(::fstat(third->fd.get(), &st), 0);
  EXPECT_EQ(uint64_t(st.st_size), kFrame - 5000);
  EXPECT_EQ(read_back(*second), pattern(kFrame, 2));
}

TEST(AnswerFiles, SmallAnswersAndStrangersLeaveTheKeptFileAlone) {
  AnswerFiles files;
  auto frame = files.write(pattern(kFrame, 1));
  ASSERT_TRUE(frame);
  files.read(frame->token);
  files.read("no such token");
  for (size_t size : {size_t{0}, size_t{100}, kFrame / 3}) {
    auto other = files.write(pattern(size, 4));
    ASSERT_TRUE(other) << size;
    EXPECT_NE(inode(*other), inode(*frame)) << size;
    EXPECT_EQ(read_back(*other), pattern(size, 4)) << size;
    files.read(other->token);  // smaller than the kept one: dropped
  }
  auto again = files.write(pattern(kFrame, 5));
  ASSERT_TRUE(again);
  EXPECT_EQ(inode(*again), inode(*frame));
  EXPECT_EQ(read_back(*again), pattern(kFrame, 5));
}

TEST(AnswerFiles, APreparedFileCarriesJustTheAnswer) {
  AnswerFiles files;
  files.prepare(kFrame + 4096);
  auto first = files.write(pattern(kFrame, 6));
  ASSERT_TRUE(first);
  EXPECT_EQ(read_back(*first), pattern(kFrame, 6));
  struct stat st {};
  ASSERT_EQ(::fstat(first->fd.get(), &st), 0);
  EXPECT_EQ(uint64_t(st.st_size), kFrame);
}

}  // namespace
}  // namespace bm::shell::gtk
