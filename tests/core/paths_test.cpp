/*
 * Checks that the config and data folders follow HOME, XDG_CONFIG_HOME and XDG_DATA_HOME as they
 * stand at each call. The fixture saves the three variables before a test and restores them after
 * it, so a test body may change the process environment freely. Each test sets every variable its
 * results depend on, since the values of the surrounding shell are still in place when the body
 * starts.
 */
#include "app/paths.hpp"

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

namespace bm {
namespace {

// Sets the three variables for one test and puts the old values back.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      // The text is copied because a later setenv may invalidate getenv's pointer. nullopt keeps
      // "unset" apart from "set but empty", so TearDown can restore either.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) set(name, value ? value->c_str() : nullptr);
  }
  static void set(const char* name, const char* value) {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  static std::string text(const Result<std::filesystem::path>& path) {
    return path ? path->string() : "error: " + path.error();
  }

  static constexpr const char* kNames[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(PathsTest, AbsoluteXdgVariablesWin) {
  set("HOME", "/home/u");
  set("XDG_CONFIG_HOME", "/cfg");
  set("XDG_DATA_HOME", "/data");
  EXPECT_EQ(text(config_dir()), "/cfg/com.brindlemoor.capture");
  EXPECT_EQ(text(data_dir()), "/data/com.brindlemoor.capture");
  EXPECT_EQ(text(user_config_home()), "/cfg");
}

TEST_F(PathsTest, UnsetEmptyOrRelativeVariablesFallBackToHome) {
  set("HOME", "/home/u");
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
    SCOPED_TRACE(value ? value : "(unset)");
    set("XDG_CONFIG_HOME", value);
    set("XDG_DATA_HOME", value);
    EXPECT_EQ(text(config_dir()), "/home/u/.config/com.brindlemoor.capture");
    EXPECT_EQ(text(data_dir()), "/home/u/.local/share/com.brindlemoor.capture");
    EXPECT_EQ(text(user_config_home()), "/home/u/.config");
  }
}

TEST_F(PathsTest, NoHomeAndNoXdgVariableFails) {
  set("HOME", nullptr);
  set("XDG_CONFIG_HOME", nullptr);
  set("XDG_DATA_HOME", "/data");
  EXPECT_EQ(text(config_dir()), "error: Could not determine the user's home folder");
  EXPECT_EQ(text(user_config_home()), "error: Could not determine the user's home folder");
  // A missing HOME only matters to a folder that needs the fallback.
  EXPECT_EQ(text(data_dir()), "/data/com.brindlemoor.capture");
  set("HOME", "");
  // An empty HOME counts as none; XDG_CONFIG_HOME is still unset here.
  EXPECT_EQ(text(config_dir()), "error: Could not determine the user's home folder");
}

}  // namespace
}  // namespace bm
