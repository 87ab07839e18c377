// The built-in configuration that other parts read.
#include <gtest/gtest.h>

#include "app/config.hpp"
#include "app/paths.hpp"
#include "core/base64.hpp"

namespace bm {
namespace {

// Pins the window's start-up values exactly, so a deliberate change to the configuration has to be
// made here too. The opening size of 1180 x 800 lies above the minimum of 880 x 620.
TEST(BuiltInConfiguration, MainWindowIsHiddenCentredAndBounded) {
  const auto o = main_window_options();
  EXPECT_EQ(o.label, "main");
  EXPECT_EQ(o.title, "Brindlemoor Capture");
  EXPECT_EQ(o.url, "index.html");
  EXPECT_EQ(o.width, 1180u);
  EXPECT_EQ(o.height, 800u);
  EXPECT_EQ(o.min_width, 880u);
  EXPECT_EQ(o.min_height, 620u);
  EXPECT_TRUE(o.center);
  EXPECT_FALSE(o.visible);
  EXPECT_EQ(o.background, "#0c1915");
}

TEST(BuiltInConfiguration, UpdateEndpointAndKey) {
  EXPECT_TRUE(update_settings().endpoint.starts_with("https://"));
  // The double-brace placeholders must stay in the setting as literal text; only the scheme and
  // this ending are checked.
  EXPECT_TRUE(update_settings().endpoint.ends_with(
      "/api/v1/capture/updates/{{target}}/{{arch}}/{{current_version}}"));
  EXPECT_EQ(update_settings().package_kind, "unknown");
  EXPECT_EQ(update_settings().install_mode, "passive");

  const auto key = update_settings().public_key;
  // 152 base64 characters are 38 groups of four, so at most 114 bytes once decoded.
  EXPECT_EQ(key.size(), 152u);
  auto decoded = base64_decode(key);
  ASSERT_TRUE(decoded) << decoded.error();
  const std::string text(decoded->begin(), decoded->end());
  EXPECT_TRUE(text.starts_with("untrusted comment: minisign public key ")) << text;
  // Two newlines mean that the comment line and the key line are both terminated.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

}  // namespace
}  // namespace bm
