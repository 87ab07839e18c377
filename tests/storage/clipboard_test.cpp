/*
 * Checks how a stored capture reaches the clipboard as an image, a file or a path, and how a file
 * list is laid out in bytes. The first test calls drop_files_block directly. The others store a
 * capture in the test library, run the copy commands by capture ID and read back what shell_
 * holds. Two of them also change the stored file between storing and copying, because the image
 * and file copies depend on its state at the time of the copy.
 */
#include <zlib.h>

#include <fstream>
#include <functional>

#include "media/jpeg.hpp"
#include "media/png.hpp"
#include "storage/clipboard_copy.hpp"
#include "storage/export.hpp"
#include "storage/library_fixture.hpp"

namespace bm::testing {
namespace {

using ClipboardTest = LibraryTest;

TEST(DropFilesBlock, HeaderPathAndTwoTerminatorsAsBytes) {
  const std::string path =
      "/home/u/.local/share/com.brindlemoor.capture/captures/ab.png";  // 60 units
  ASSERT_EQ(path.size(), 60u);
  // The size is 20 header bytes, then 60 units and two terminating zeros at two bytes each: 20 + 2
  // * 62 = 144.
  const std::vector<uint8_t> block = drop_files_block(path);
  ASSERT_EQ(block.size(), 144u);
  // The first field, a little-endian 20, is the offset where the names begin; the last, 1, marks
  // them as wide characters.
  const std::vector<uint8_t> header = {20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 20), header);
  for (size_t i = 0; i < path.size(); ++i) {
    EXPECT_EQ(block[20 + 2 * i], static_cast<uint8_t>(path[i]));
    EXPECT_EQ(block[21 + 2 * i], 0);
  }
  // One zero unit ends the path and a second one ends the list.
  EXPECT_EQ(std::vector<uint8_t>(block.end() - 4, block.end()), std::vector<uint8_t>(4, 0));

  // Characters outside the basic plane take two code units; n counts units.
  const std::vector<uint8_t> wide = drop_files_block("/\xC3\xA9\xF0\x9F\x98\x80");  // "/é😀"
  // The slash and the é take one unit each and the emoji two, so n is 4. Counting UTF-8 bytes
  // would give 7.
  ASSERT_EQ(wide.size(), 20u + 2 * (4 + 2));
  // The emoji, U+1F600, is the surrogate pair D83D DE00, each unit stored low byte first.
  const std::vector<uint8_t> units = {'/', 0, 0xe9, 0, 0x3d, 0xd8, 0x00, 0xde, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(wide.begin() + 20, wide.end()), units);
}

TEST_F(ClipboardTest, CopiesTheImageTheFileAndThePath) {
  const RgbaBitmap image{3, 2, std::vector<uint8_t>(24, 77)};
  auto record = write_new_capture(app_, image);
  ASSERT_TRUE(record);
  ASSERT_TRUE(run(copy_capture(app_, record->id)));
  // The stored file goes out as it is; what it shows is the capture.
  auto content = shell_.clipboard_content();
  const std::string png = read(record->path);
  EXPECT_EQ(content.png, std::vector<uint8_t>(png.begin(), png.end()));
  EXPECT_EQ(content.image, image);

  ASSERT_TRUE(run(copy_capture_file(app_, record->id)));
  EXPECT_EQ(shell_.clipboard_content().files, std::vector<fs::path>{record->path});
  ASSERT_TRUE(run(copy_capture_path(app_, record->id)));
  EXPECT_EQ(shell_.clipboard_content().text, record->path);
}

TEST_F(ClipboardTest, AMissingOrForeignFileFailsEachFormItsOwnWay) {
  const std::string id = put_capture(1);
  auto jpeg = media::encode_jpeg(media::RgbBitmap{2, 2, std::vector<uint8_t>(12, 1)}, 90);
  // With JPEG bytes under the .png name the image copy fails, while the file copy still succeeds
  // whatever the content is.
  write(captures() / (id + ".png"), std::string(jpeg->begin(), jpeg->end()));
  EXPECT_FALSE(run(copy_capture(app_, id)));
  EXPECT_TRUE(run(copy_capture_file(app_, id)));

  fs::remove(captures() / (id + ".png"));
  EXPECT_NE(run(copy_capture(app_, id)).error().find("(os error 2)"), std::string::npos);
  EXPECT_EQ(run(copy_capture_file(app_, id)).error(), "Capture file is missing");
  // A directory in the file's place counts as missing too, so the file copy needs more than an
  // existing name. The path copy succeeds even then.
  fs::create_directory(captures() / (id + ".png"));
  EXPECT_EQ(run(copy_capture_file(app_, id)).error(), "Capture file is missing");
  EXPECT_TRUE(run(copy_capture_path(app_, id)));

  std::string upper = id;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  shell_.set_clipboard_image(std::nullopt);
  // Taken before the three refusals, so an equal text afterwards shows that none of them put a
  // path on the clipboard.
  const auto before = shell_.clipboard_content();
  EXPECT_EQ(run(copy_capture(app_, upper)).error(), "Invalid capture ID");
  EXPECT_EQ(run(copy_capture_file(app_, upper)).error(), "Invalid capture ID");
  EXPECT_EQ(run(copy_capture_path(app_, upper)).error(), "Invalid capture ID");
  EXPECT_EQ(shell_.clipboard_content().text, before.text);
}

// A damaged stored PNG never reaches the clipboard: the copy fails with the
// decoder's text, the same as a JPEG export of that file.
TEST_F(ClipboardTest, ADamagedStoredImageFailsAsItsExportDoes) {
  RgbaBitmap image{40, 30, std::vector<uint8_t>(size_t{40} * 30 * 4)};
  for (size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] = static_cast<uint8_t>(i * 7 + i / 13);
  auto record = write_new_capture(app_, image);
  ASSERT_TRUE(record);
  const std::string good = read(record->path);
  const size_t idat = good.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  const size_t data = idat + 4;
  // A PNG chunk is a four-byte big-endian length, a four-byte type, the data and a CRC. The length
  // therefore sits just before "IDAT", and the CRC starts that many bytes after the data begins.
  const auto* length_bytes = reinterpret_cast<const uint8_t*>(good.data()) + idat - 4;
  const size_t crc_at = data + (uint32_t{length_bytes[0]} << 24 | uint32_t{length_bytes[1]} << 16 |
                                uint32_t{length_bytes[2]} << 8 | length_bytes[3]);
  struct Case {
    const char* what;
    // Takes the file by value, so each case damages its own copy and starts from the same good
    // bytes.
    std::function<std::string(std::string)> damage;
  };
  const Case cases[] = {
      {"cut in the image data", [&](std::string png) { return png.substr(0, data + 40); }},
      {"cut before IEND", [](std::string png) { return png.substr(0, png.size() - 12); }},
      {"a byte of image data changed",
       [&](std::string png) {
         png[data + 30] ^= 0x20;
         return png;
       }},
      {"image data changed under a right CRC",
       [&](std::string png) {
         png[data + 30] ^= 0x20;
         // The CRC covers the type and the data but not the length, so it runs from idat to
         // crc_at. With it made right again, only the checks inside the compressed stream can find
         // the change.
         const auto crc = ::crc32(0, reinterpret_cast<const Bytef*>(png.data()) + idat,
                                  static_cast<uInt>(crc_at - idat));
         for (int k = 0; k < 4; ++k) png[crc_at + k] = static_cast<char>(crc >> (24 - 8 * k));
         return png;
       }},
  };
  const fs::path out = home_ / "out";
  fs::create_directories(out);
  for (const Case& c : cases) {
    // The temporary stream closes at the end of this statement, so the damaged bytes are on disk
    // before the copy reads them.
    std::ofstream(record->path, std::ios::binary | std::ios::trunc) << c.damage(good);
    // Starting from an empty clipboard makes the last check of the loop speak for this copy alone.
    shell_.set_clipboard_image(std::nullopt);
    auto copied = run(copy_capture(app_, record->id));
    ASSERT_FALSE(copied) << c.what;
    auto exported = run(
        export_capture_to(app_, record->id, (out / "shot.jpg").string(), "jpg", 90, std::nullopt));
    ASSERT_FALSE(exported) << c.what;
    EXPECT_EQ(copied.error(), exported.error()) << c.what;
    EXPECT_TRUE(shell_.clipboard_content().png.empty()) << c.what;
  }
}

}  // namespace
}  // namespace bm::testing
