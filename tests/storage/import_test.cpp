/*
 * Exercises the two ways an outside image becomes a capture: import of a file chosen in a dialog,
 * and paste from the clipboard. Each import test queues the dialog's answer, runs the command, and
 * checks the result or error text along with the captures folder or the events sent. Sample files
 * are made in memory and often carry a misleading name or an extreme size, so that the error text
 * tells which check refused them.
 */
#include <spng.h>
#include <sys/stat.h>

#include "media/jpeg.hpp"
#include "media/png.hpp"
#include "media/png_bomb.hpp"
#include "storage/import.hpp"
#include "storage/library_fixture.hpp"

namespace bm::testing {
namespace {

using ImportTest = LibraryTest;

// Encodes raw samples into a PNG of the given colour type and depth. The samples are passed in the
// file's own layout, so raw must hold exactly its rows: 3 x 2 grey pixels take 6 bytes at depth 8
// and 12 at depth 16.
std::string spng_file(uint32_t w, uint32_t h, uint8_t color_type, uint8_t depth,
                      const std::vector<uint8_t>& raw) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{w, h, depth, color_type, 0, 0, 0};
  spng_set_ihdr(ctx, &ihdr);
  spng_encode_image(ctx, raw.data(), raw.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  size_t size = 0;
  int error = 0;
  // The library hands this buffer over to the caller, who must release it with free; the bytes are
  // copied out first.
  auto* buf = static_cast<char*>(spng_get_png_buffer(ctx, &size, &error));
  std::string out(buf, size);
  free(buf);
  spng_ctx_free(ctx);
  return out;
}

// A cancelled dialog yields an empty optional rather than an error.
TEST_F(ImportTest, CancellingWritesNothingAndSendsNothing) {
  shell.queue_dialog_answer(std::nullopt);
  EXPECT_EQ(run(import_image(app)), std::nullopt);
  EXPECT_TRUE(names(captures()).empty());
  EXPECT_TRUE(events().empty());
}

TEST_F(ImportTest, TheContentDecidesTheFormatAndEveryKindBecomesRgba8) {
  auto jpeg = media::encode_jpeg(media::RgbBitmap{3, 2, std::vector<uint8_t>(18, 200)}, 90);
  // Two of the names lie: "grey16.jpg" holds a PNG and "photo.png" a JPEG. Going by the extension
  // would fail on both.
  const std::pair<std::string, std::string> files[] = {
      {"grey16.jpg", spng_file(3, 2, SPNG_COLOR_TYPE_GRAYSCALE, 16, std::vector<uint8_t>(12, 9))},
      {"grey8.png", spng_file(3, 2, SPNG_COLOR_TYPE_GRAYSCALE, 8, std::vector<uint8_t>(6, 9))},
      {"photo.png", std::string(jpeg->begin(), jpeg->end())},
  };
  for (const auto& [name, bytes] : files) {
    write(home.root() / name, bytes);
    shell.queue_dialog_answer(home.root() / name);
    auto record = run(import_image(app));
    ASSERT_TRUE(record) << name << ": " << record.error();
    // The result is checked twice: the first test rules out an error, this one a cancelled dialog.
    ASSERT_TRUE(*record);
    EXPECT_EQ((*record)->width, 3u);
    EXPECT_EQ((*record)->height, 2u);
    EXPECT_EQ(events().back().payload, Json((*record)->id));
  }
  // One event for each of the three imports, counted before the refused file below.
  EXPECT_EQ(events().size(), 3u);
  write(home.root() / "anim.png", "GIF89a...");
  shell.queue_dialog_answer(home.root() / "anim.png");
  EXPECT_EQ(run(import_image(app)).error(), "Choose a PNG or JPEG image");
}

TEST_F(ImportTest, TheMegapixelLimitIsTestedFromTheHeaderBeforeAnyPixelMemory) {
  // 16384 x 16384 at one bit a pixel passes the decoder's own-depth budget
  // but would take a gigabyte as RGBA before the pixel test.
  const auto bomb = one_bit_png(16384, 16384);
  write(home.root() / "bomb.png", std::string(bomb.begin(), bomb.end()));
  shell.queue_dialog_answer(home.root() / "bomb.png");
  EXPECT_EQ(run(import_image(app)).error(), "Image exceeds the editor's 64 megapixel limit");
  // The folder need not exist at all, so it is tested before its names are listed.
  EXPECT_FALSE(fs::exists(captures()) && !names(captures()).empty());
}

TEST_F(ImportTest, FileSizeAndDecoderLimits) {
  write(home.root() / "big.png", "");
  // Growing the empty file fills it with zeros, which match no image signature. The limit is
  // inclusive: this size gets as far as the content check, and one byte more is refused for its
  // size.
  fs::resize_file(home.root() / "big.png",
                  kMaxStoredPngBytes);  // passes the size test, then is no image
  shell.queue_dialog_answer(home.root() / "big.png");
  EXPECT_EQ(run(import_image(app)).error(), "Choose a PNG or JPEG image");
  fs::resize_file(home.root() / "big.png", kMaxStoredPngBytes + 1);
  shell.queue_dialog_answer(home.root() / "big.png");
  EXPECT_EQ(run(import_image(app)).error(), "Image exceeds the 64 MB file limit");

  // Only 16,385 pixels, far below the megapixel limit, but one side is too long. The refusal
  // therefore has to come from the decoder, as its text confirms.
  auto wide = media::encode_png(RgbaBitmap{16'385, 1, std::vector<uint8_t>(16'385 * 4, 1)});
  write(home.root() / "wide.png", std::string(wide->begin(), wide->end()));
  shell.queue_dialog_answer(home.root() / "wide.png");
  auto refused = run(import_image(app));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("PNG decoder"), std::string::npos) << refused.error();
  EXPECT_TRUE(names(captures()).empty());
}

TEST_F(ImportTest, OnlyARegularFileIsReadAndALinkIsFollowedToOne) {
  // Each of these, read as a file, never ends (devices) or never answers (a
  // FIFO nobody writes); a link to them hides them behind an image's name.
  const fs::path fifo = home.root() / "pipe.png";
  // Opening a FIFO for reading normally waits for a writer, so the kind of file must be known
  // before a blocking open.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", home.root() / "zero.png");
  fs::create_symlink("/dev/urandom", home.root() / "random.jpg");
  fs::create_directory(home.root() / "folder.png");
  // The devices are tried both directly and through links, so the test must look at what a link
  // leads to and not at the link.
  for (const fs::path& chosen :
       {fs::path("/dev/zero"), fs::path("/dev/urandom"), home.root() / "zero.png",
        home.root() / "random.jpg", fifo, home.root() / "folder.png"}) {
    shell.queue_dialog_answer(chosen);
    auto refused = run(import_image(app));
    ASSERT_FALSE(refused) << chosen;
    EXPECT_EQ(refused.error(), "Only a regular file can be imported") << chosen;
  }
  EXPECT_TRUE(events().empty());

  // A link the user chose to a real image is the image.
  auto png = media::encode_png(RgbaBitmap{2, 2, std::vector<uint8_t>(16, 9)});
  write(home.root() / "real.png", std::string(png->begin(), png->end()));
  fs::create_symlink(home.root() / "real.png", home.root() / "link.png");
  shell.queue_dialog_answer(home.root() / "link.png");
  auto record = run(import_image(app));
  ASSERT_TRUE(record) << record.error();
  ASSERT_TRUE(*record);
  EXPECT_EQ((*record)->width, 2u);
}

TEST_F(ImportTest, PasteChecksSidesPixelsAndBufferLength) {
  struct Case {
    uint32_t w, h;
    // Length of the pixel buffer, set apart from w * h * 4 so that the two can disagree. With 0
    // the huge sizes need no memory.
    size_t bytes;
    std::string error;
  };
  // The first case has 64,012,288 pixels, just over the limit. Sides and pixel count are tested
  // before the buffer length, or the first three cases would report invalid data. The last case is
  // one byte short of the 64 that 4 x 4 needs.
  const Case cases[] = {
      {16'384, 3'907, 0, "Clipboard image exceeds the editor's 64 megapixel limit"},
      {16'385, 1, 0, "Clipboard image exceeds the editor's 64 megapixel limit"},
      {0, 1, 0, "Clipboard image exceeds the editor's 64 megapixel limit"},
      {16'384, 3'906, 0, "Invalid clipboard image data"},  // 63,995,904 pixels pass the limit
      {4, 4, 63, "Invalid clipboard image data"},
  };
  for (const Case& c : cases) {
    shell.set_clipboard_image(RgbaBitmap{c.w, c.h, std::vector<uint8_t>(c.bytes, 5)});
    EXPECT_EQ(run(paste_image(app)).error(), c.error);
  }
  EXPECT_TRUE(events().empty());
  shell.set_clipboard_image(RgbaBitmap{4, 4, std::vector<uint8_t>(64, 5)});
  auto record = run(paste_image(app));
  ASSERT_TRUE(record) << record.error();
  // A single event in total: the good paste sent it, and the refused ones sent nothing.
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].event, "captures-changed");
  EXPECT_EQ(events()[0].payload, Json(record->id));
}

}  // namespace
}  // namespace bm::testing
