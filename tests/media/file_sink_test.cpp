#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "main/temp_home.hpp"
#include "media/sink.hpp"

namespace bm::media {
namespace {

namespace fs = std::filesystem;

std::span<const uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(FileSink, AppendsPatchesCutsAndReportsTheEnd) {
  const bm::testing::TempDir dir("sink");
  const fs::path path = dir / "out.mp4";
  { std::ofstream(path) << "an older, longer recording"; }  // cut to nothing on create

  auto sink = FileSink::create(path);
  ASSERT_TRUE(sink) << sink.error();
  ASSERT_TRUE((*sink)->write(bytes("ftyp....mdat")));
  ASSERT_TRUE((*sink)->write(bytes("sample")));
  ASSERT_TRUE((*sink)->write_at(4, bytes("BOXS")));  // a size patched in place
  EXPECT_EQ((*sink)->size(), 18u);
  ASSERT_TRUE((*sink)->truncate(16));  // a failed sample taken back
  EXPECT_EQ((*sink)->size(), 16u);
  ASSERT_TRUE((*sink)->write(bytes("!")));
  ASSERT_TRUE((*sink)->sync());
  ASSERT_TRUE((*sink)->close());

  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "ftypBOXSmdatsamp!");
}

TEST(FileSink, EveryFailureCarriesTheSystemText) {
  auto missing = FileSink::create("/nonexistent-folder/out.gif");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();

  // A full disk refuses the bytes at the write, not later.
  auto full = FileSink::create("/dev/full");
  ASSERT_TRUE(full) << full.error();
  auto written = (*full)->write(bytes("GIF89a"));
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("(os error 28)"), std::string::npos) << written.error();
  EXPECT_EQ((*full)->size(), 0u);
  ASSERT_TRUE((*full)->close());
  // Closed once: a second close or a write after it fails instead of touching
  // whatever file took the descriptor's number.
  EXPECT_FALSE((*full)->close());
  EXPECT_FALSE((*full)->write(bytes("x")));
}

}  // namespace
}  // namespace bm::media
