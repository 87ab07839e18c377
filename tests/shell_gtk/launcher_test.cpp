// Starting programs: an absolute path runs that program with its arguments;
// a bare name is refused, whatever PATH holds.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "main/temp_home.hpp"
#include "shell/gtk/launcher.hpp"

namespace bm::test {
namespace {

namespace fs = std::filesystem;

class Launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    // A program that leaves its first argument in a file beside it.
    program = root / "leave-mark";
    // The stream is a temporary, closed at the end of this statement; a script still open for
    // writing could not be run. printf adds no newline, so the mark equals the argument exactly.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/mark\"\n";
    ::chmod(program.c_str(), 0755);
  }

  std::string mark(std::chrono::milliseconds wait) const {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
      std::ifstream in(root / "mark");
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The script's redirection creates the file before anything is in it, so an empty file
      // counts as not written yet.
      if (!text.empty()) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }

  bm::testing::TempDir root{"launcher"};
  fs::path program;
  shell::gtk::SpawnLauncher launcher;
};

TEST_F(Launcher, AnAbsolutePathRunsThatProgramWithItsArguments) {
  // A command line put together for a shell would split this at the space and the semicolon and
  // expand `$(c)`.
  ASSERT_TRUE(launcher.spawn({program.string(), "a b; $(c)"}));
  EXPECT_EQ(mark(std::chrono::seconds(20)), "a b; $(c)");
}

TEST_F(Launcher, ABareNameIsRefusedEvenWhenPathFindsIt) {
  const char* saved = std::getenv("PATH");
  // Copied because setenv may invalidate what getenv returned.
  const std::string saved_path = saved ? saved : "";
  ::setenv("PATH", root.path().c_str(), 1);
  // PATH now holds the folder with leave-mark, so a refusal cannot come from the program not being
  // found.
  const Status started = launcher.spawn({"leave-mark", "x"});
  ::setenv("PATH", saved_path.c_str(), 1);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Not an absolute program path: leave-mark");
  EXPECT_EQ(mark(std::chrono::milliseconds(300)), "");
  const Status none = launcher.spawn({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No program to start");
}

TEST_F(Launcher, AFolderMustBeAbsolute) {
  const Status opened = launcher.open_folder("-relative");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Not an absolute folder: -relative");
}

}  // namespace
}  // namespace bm::test
