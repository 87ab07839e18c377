/*
 * Saves PNG data URLs as project assets in a temporary library and serves them back, comparing
 * stored bytes, returned text and error messages. An accepted upload becomes a file named by a
 * fresh identifier in the assets folder, and serving that identifier rebuilds the same data URL
 * from the file. Refused input must leave the folder empty. The size limits are tried at the last
 * accepted value and one past it, so a shifted comparison fails on one side or the other.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "core/file.hpp"
#include "core/files.hpp"
#include "media/jpeg.hpp"
#include "projects/project_assets.hpp"
#include "projects/project_fixture.hpp"

namespace bm::testing {
namespace {

using ProjectAssets = ProjectTest;

std::vector<uint8_t> jpeg_bytes() {
  // Four pixels of three bytes each make the 12 samples.
  media::RgbBitmap rgb{2, 2, std::vector<uint8_t>(12, 128)};
  return *media::encode_jpeg(rgb, 90);
}

TEST_F(ProjectAssets, StoresTheBytesAsSentAndServesThemBack) {
  const auto bytes = png(5, 4);
  auto id = run(save_project_asset(app, data_url(bytes)));
  ASSERT_TRUE(id) << id.error();
  EXPECT_TRUE(is_canonical_id(*id));
  EXPECT_EQ(names(assets()), std::vector<std::string>{*id + ".png"});
  auto stored = read_regular_file(assets() / (*id + ".png"), kMaxStoredPngBytes);
  EXPECT_EQ(*stored, bytes);
  EXPECT_EQ(run(get_project_asset(app, *id)), data_url(bytes));

  auto second = run(save_project_asset(app, data_url(bytes)));
  EXPECT_NE(*second, *id);  // every asset gets its own identifier
}

TEST_F(ProjectAssets, RefusesDataUrlsThatAreNotAPngWithoutWriting) {
  const std::string png_text = data_url(png()).substr(kPngDataUrlPrefix.size());
  // The line break follows eight good symbols, hence offset 8 in the message, and 10 is the byte
  // value of a newline.
  const std::string broken = png_text.substr(0, 8) + "\n" + png_text.substr(8);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"data:image/jpeg;base64," + base64_encode(jpeg_bytes()), "Expected a PNG image"},
      {"DATA:image/png;base64," + png_text, "Expected a PNG image"},
      {"data:image/png;base64", "Expected a PNG image"},
      {"", "Expected a PNG image"},
      {"data:image/png;base64," + broken, "Invalid symbol 10, offset 8."},
      {"data:image/png;base64," + png_text.substr(0, png_text.size() - 1), "Invalid padding"},
      {data_url(jpeg_bytes()), decode_image_bytes(jpeg_bytes()).error()},
  };
  for (const auto& [text, message] : cases) {
    auto id = run(save_project_asset(app, text));
    ASSERT_FALSE(id) << text;
    EXPECT_EQ(id.error(), message) << text;
  }
  // Looked at once after the loop, so a file left behind by one of the refused cases would show
  // here.
  EXPECT_TRUE(names(assets()).empty());
}

TEST_F(ProjectAssets, TheDataUrlLengthLimitComesFirst) {
  // Not a PNG data URL at all, so passing the length test shows as the prefix
  // message.
  std::string text;
  text.reserve(kMaxAssetDataUrlBytes + 1);
  text.assign(kMaxAssetDataUrlBytes, 'x');
  EXPECT_EQ(store_project_asset(app, text).error(), "Expected a PNG image");
  text += 'x';
  EXPECT_EQ(store_project_asset(app, text).error(), "Asset exceeds the 64 MB limit");
}

TEST_F(ProjectAssets, ServingChecksTheIdentifierTheFileAndItsSize) {
  const std::string id = new_id();
  EXPECT_EQ(run(get_project_asset(app, id)).error(), os_error_text(ENOENT));
  EXPECT_TRUE(fs::is_directory(assets()));
  std::string upper = id;
  for (char& c : upper) c = char(std::toupper(c));
  EXPECT_EQ(run(get_project_asset(app, upper)).error(), "Invalid asset ID");

  // Sparse files: the size is tested before anything is read.
  const fs::path file = assets() / (id + ".png");
  write(file, "");
  fs::resize_file(file, kMaxStoredPngBytes + 1);
  EXPECT_EQ(run(get_project_asset(app, id)).error(), "Asset exceeds the 64 MB limit");
  fs::resize_file(file, kMaxStoredPngBytes);
  auto served = run(get_project_asset(app, id));
  ASSERT_TRUE(served) << served.error();
  // Base64 writes four characters for each started group of three bytes, so adding 2 before the
  // integer division rounds up: 4 bytes give 6 / 3 * 4 = 8 characters.
  EXPECT_EQ(served->size(), kPngDataUrlPrefix.size() + (kMaxStoredPngBytes + 2) / 3 * 4);
}

}  // namespace
}  // namespace bm::testing
