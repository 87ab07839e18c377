/*
 * Checks how one capture gets onto disk and back. Records are written by hand to test the parser
 * and the id rule, while whole captures go through the writer and are decoded again for
 * comparison. The rest pushes against limits: pixels, file bytes, image sides and the size the
 * system lets a file reach. Failing cases also look into the folder, because a failed capture must
 * leave none of its three files. One test covers the library lock that adding a capture waits for.
 */
#include <atomic>
#include <random>
#include <thread>

#include <signal.h>
#include <sys/resource.h>

#include "media/jpeg.hpp"
#include "media/png.hpp"
#include "media/png_bomb.hpp"
#include "storage/library_fixture.hpp"

namespace bm::testing {
namespace {

using RecordsTest = LibraryTest;

// A repeatable image with varying colours and alpha. Only the low 8 bits are kept: byte 20 is 260
// + 2 = 262, stored as 6. The i / 7 part shifts the sequence, so swapped or displaced pixels are
// likely to show in a comparison.
RgbaBitmap pattern(uint32_t w, uint32_t h) {
  RgbaBitmap image{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
  for (size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] = static_cast<uint8_t>(i * 13 + i / 7);
  return image;
}

TEST_F(RecordsTest, ReadsEitherFormAndRebuildsIdentityFromTheFileName) {
  const std::string id = new_id();
  const std::string png = path_text(captures() / (id + ".png"));
  const std::string preview = path_text(captures() / (id + "-preview.png"));
  // Id and paths come from the file name; only 3, 4 and 5 come from the text.
  const CaptureRecord want{id, png, preview, 3, 4, 5};
  // The object form has its keys in reverse and an unknown key, which is ignored. The array form
  // has no keys, so its position decides: id, path, thumbnail path, width, height, creation time.
  const std::string forms[] = {
      R"({"createdAt":5,"height":4,"width":3,"thumbnailPath":"t","path":"C:\\evil","id":"other","x":[1,{}]})",
      R"( ["other", "p", "t", 3, 4, 5] )",
  };
  for (const auto& text : forms) {
    write(captures() / (id + ".json"), text);
    auto record = read_capture_record(app, id);
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(*record, want);
  }
}

TEST_F(RecordsTest, RejectsMalformedRecordsWithTheReadersMessage) {
  const std::string id = new_id();
  // Everything but createdAt, and without braces, so the cases below can leave that field out,
  // repeat one or add text after the end.
  const std::string ok = R"("id":"a","path":"p","thumbnailPath":"t","width":3,"height":4)";
  // An empty message matches any error, so the array with seven elements is only checked for a
  // position. Numbers must be whole and unsigned as written: 3.0 has the wrong type although it
  // equals 3, while -1 has the right type and a wrong value.
  const std::pair<std::string, std::string> cases[] = {
      {R"(["a","p","t",3,4])", "invalid length 5, expected struct CaptureRecord with 6 elements"},
      {R"(["a","p","t",3,4,5,6])", ""},
      {"{" + ok + "}", "missing field `createdAt`"},
      {R"({"id":"a","path":"p","thumbnailPath":"t","width":3.0,"height":4,"createdAt":5})",
       "invalid type"},
      {R"({"id":"a","path":"p","thumbnailPath":"t","width":-1,"height":4,"createdAt":5})",
       "invalid value"},
      {"{" + ok + R"(,"createdAt":5,"id":"b"})", "duplicate field `id`"},
      {"true", "expected struct CaptureRecord"},
      {"{" + ok + R"(,"createdAt":5} x)", "trailing characters"},
  };
  for (const auto& [text, message] : cases) {
    write(captures() / (id + ".json"), text);
    auto record = read_capture_record(app, id);
    ASSERT_FALSE(record) << text;
    EXPECT_NE(record.error().find(message), std::string::npos) << record.error();
    EXPECT_NE(record.error().find(" at line "), std::string::npos) << record.error();
  }
}

TEST_F(RecordsTest, OnlyTheCanonicalIdentifierIsAccepted) {
  const std::string id = put_capture(1);
  std::string upper = id;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  std::string bare = id;
  std::erase(bare, '-');
  for (const std::string& other : {upper, "{" + id + "}", bare, "../" + id, std::string()}) {
    // A readable record is put where each name would lead, even outside the captures folder for
    // "../". Without the id check the read could succeed, so the refusal cannot be blamed on a
    // missing file.
    write(captures() / (other + ".json"), read(captures() / (id + ".json")));
    auto record = read_capture_record(app, other);
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error(), "Invalid capture ID");
  }
}

TEST_F(RecordsTest, AddingWritesImagePreviewAndCompactRecord) {
  set_clock_for_test([] { return int64_t{1'704'067'200'999}; });  // 2024-01-01 00:00:00.9999
  const RgbaBitmap image = pattern(100, 50);
  auto record = write_new_capture(app, image);
  ASSERT_TRUE(record) << record.error();
  EXPECT_TRUE(is_canonical_id(record->id));
  EXPECT_EQ(record->created_at, 1'704'067'200'999u);
  // In sorted order '-' comes before '.', which puts the preview first. The exact list also shows
  // that no temporary file is left.
  EXPECT_EQ(names(captures()),
            (std::vector<std::string>{record->id + "-preview.png", record->id + ".json",
                                      record->id + ".png"}));
  EXPECT_EQ(read(captures() / (record->id + ".json")), write_json(Json(*record)));
  EXPECT_EQ(write_json(Json(*record)).substr(0, 7), R"({"id":")");

  const std::string png = read(record->path);
  auto decoded = decode_image_bytes({reinterpret_cast<const uint8_t*>(png.data()), png.size()});
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, image);
  const std::string preview = read(record->thumbnail_path);
  auto thumb =
      decode_image_bytes({reinterpret_cast<const uint8_t*>(preview.data()), preview.size()});
  ASSERT_TRUE(thumb);
  // The preview has this size even though the image is only 100 x 50.
  EXPECT_EQ(thumb->width, 560u);
  EXPECT_EQ(thumb->height, 320u);
  EXPECT_EQ(read_capture_record(app, record->id), *record);
}

TEST_F(RecordsTest, PixelLimitAtTheBoundary) {
  // 10,001 * 8,000 is 80,008,000, just over the limit. A side of zero is refused with the same
  // message. The bitmaps carry no pixels, so the size must be judged before the data is touched.
  for (auto [w, h] : {std::pair{10'001u, 8'000u}, std::pair{0u, 5u}, std::pair{5u, 0u}}) {
    auto record = write_new_capture(app, RgbaBitmap{w, h, {}});
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error(), "Image exceeds the 80 megapixel limit");
  }
  EXPECT_TRUE(names(captures()).empty());  // refused before anything was written
  // Exactly 80,000,000 pixels pass the limit: this stand-in without pixels
  // then fails in the encoder instead, and leaves nothing behind.
  auto record = add_capture(app, RgbaBitmap{10'000, 8'000, {}});
  ASSERT_FALSE(record);
  EXPECT_NE(record.error(), "Image exceeds the 80 megapixel limit");
  EXPECT_TRUE(names(captures()).empty());
}

TEST_F(RecordsTest, AddingACaptureWaitsForTheLibraryLockThatClearAllHolds) {
  // Clear-all removes the library under this lock; a capture added beside it
  // could keep a record whose images were just removed.
  auto held = state.library.hold_library();
  ASSERT_TRUE(held);
  std::atomic<bool> added{false};
  std::thread adder([&] {
    EXPECT_TRUE(add_capture(app, pattern(8, 8)));
    added = true;
  });
  // Gives the adder time to get as far as the lock. A capture of 8 x 8 pixels is quick work, so it
  // would normally be finished by now if nothing held it back.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(added);
  // The folder itself may already exist while the adder waits; what must not be there is a file.
  EXPECT_FALSE(fs::exists(captures()) && !names(captures()).empty());
  // Released before the join, which would otherwise wait forever for a thread that waits for this
  // lock.
  held->release();
  adder.join();
  EXPECT_EQ(names(captures()).size(), 3u);

  // Comes last because the lock refuses callers from here on. The three files counted afterwards
  // are those of the first capture.
  state_lock(state, "library_lock").poison_for_test();
  auto refused = add_capture(app, pattern(8, 8));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kPoisonedLock);
  EXPECT_EQ(names(captures()).size(), 3u);
}

TEST_F(RecordsTest, AStoredImageOfHugeDimensionsIsRefusedFromItsHeader) {
  // 130 KB of file, 32768 x 32768 pixels: 4.29 GB as 8-bit RGBA. Within the
  // side limit and, at one bit a pixel, within the own-depth budget.
  const auto bomb = one_bit_png(32768, 32768);
  ASSERT_LT(bomb.size(), 200'000u);
  auto image = decode_image_bytes(bomb);
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(),
            "PNG decoder: the image has 1073741824 pixels, more than the limit of 80000000");
  // The largest capture there can be still decodes.
  EXPECT_TRUE(media::read_png_size(
      one_bit_png(10'000, 8'000),
      {kDecodeMaxSide, kDecodeMaxSide, kDecodeMaxAllocBytes, kMaxCapturePixels}));
}

TEST_F(RecordsTest, WrittenPngLimitIsTestedAfterWritingAndLeavesNothing) {
  const RgbaBitmap image = pattern(64, 64);
  // Encoding the image once beforehand gives the exact size, so the limit can be set right on it
  // and one byte below.
  auto probe = media::encode_png(image);
  ASSERT_TRUE(probe);
  auto at_limit = detail::write_new_capture(app, image, probe->size());
  ASSERT_TRUE(at_limit) << at_limit.error();
  // Cleared so that the empty folder at the end speaks only of the refused capture.
  for (const auto& entry : fs::directory_iterator(captures())) fs::remove(entry.path());
  auto over = detail::write_new_capture(app, image, probe->size() - 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Captured PNG exceeds the 64 MB file limit; choose a smaller area");
  EXPECT_TRUE(names(captures()).empty());
}

TEST_F(RecordsTest, AFailedWriteAtAnyStepLeavesNoFileOfTheCapture) {
  // A deep library path makes the record (two full paths) the largest file,
  // so a file-size limit can stop each of the three writes in turn:
  // a 1 x 1 PNG is tiny, its flat 560 x 320 preview a little bigger.
  fs::path deep = home.root();
  // Twenty names of 100 characters with their separators add 2020 characters to the path. The
  // record holds two such paths and so passes 4000 bytes, while one path still fits the 4096 that
  // Linux allows.
  for (int i = 0; i < 20; ++i) deep /= std::string(100, 'd');
  resources.library = open_library(deep / "com.brindlemoor.capture");
  ASSERT_EQ(resources.library->unmade, "");
  const fs::path dir = deep / "com.brindlemoor.capture" / "captures";
  const RgbaBitmap image = pattern(1, 1);
  auto png = media::encode_png(image);
  ASSERT_TRUE(png);
  // A large image stops in the middle of its stripes, some already written
  // (and sent towards the disk) while others were still being deflated.
  RgbaBitmap large{1000, 700, std::vector<uint8_t>(size_t{1000} * 700 * 4)};
  std::mt19937 rng(5);
  // Random bytes hardly compress, so the PNG stays near the 2.8 million bytes of its pixels and
  // takes many writes.
  for (auto& v : large.pixels) v = static_cast<uint8_t>(rng());
  auto large_png = media::encode_png(large);
  ASSERT_TRUE(large_png);
  ASSERT_GT(large_png->size(), 1'000'000u);
  // By default this signal ends the process when a write passes the limit. Ignored, it lets the
  // write fail with EFBIG, which the code can handle.
  signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  const struct {
    const RgbaBitmap& image;
    rlim_t limit;
  } cases[] = {{image, 10}, {image, png->size()}, {image, 3000}, {large, large_png->size() / 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    // Only the soft limit is lowered. A lowered hard limit could not be raised again without
    // privileges.
    rlimit small{c.limit, saved.rlim_max};
    setrlimit(RLIMIT_FSIZE, &small);
    auto record = write_new_capture(app, c.image);
    // Restored before any check, since a failed assertion leaves the function and the limit would
    // then hold for the tests that follow.
    setrlimit(RLIMIT_FSIZE, &saved);
    ASSERT_FALSE(record);
    EXPECT_NE(record.error().find("(os error 27)"), std::string::npos) << record.error();  // EFBIG
    EXPECT_TRUE(names(dir).empty()) << names(dir).front();
  }
  // The same capture succeeds under the old limit, so it was the limit that made the earlier ones
  // fail.
  EXPECT_TRUE(write_new_capture(app, image));
}

TEST_F(RecordsTest, DecodeImageBytesLimits) {
  std::vector<uint8_t> bytes(kMaxStoredPngBytes + 1, 0);
  auto over = decode_image_bytes(bytes);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Image exceeds the 64 MB limit");
  bytes.pop_back();  // exactly 64 MiB: decoding is tried (and fails on the content)
  auto at = decode_image_bytes(bytes);
  ASSERT_FALSE(at);
  EXPECT_NE(at.error(), "Image exceeds the 64 MB limit");

  // A valid image in another format: stored images may only be PNG.
  auto jpeg = media::encode_jpeg(media::RgbBitmap{2, 2, std::vector<uint8_t>(12, 9)}, 90);
  ASSERT_TRUE(jpeg);
  EXPECT_FALSE(decode_image_bytes(*jpeg));
  // Only 40,000 pixels, far below the pixel limit, so it is the length of the side that is
  // refused. The next image, at 32,768, is the longest side that passes.
  auto wide = media::encode_png(RgbaBitmap{40'000, 1, std::vector<uint8_t>(160'000, 3)});
  ASSERT_TRUE(wide);
  EXPECT_FALSE(decode_image_bytes(*wide));
  auto fits = media::encode_png(RgbaBitmap{32'768, 1, std::vector<uint8_t>(131'072, 3)});
  EXPECT_TRUE(decode_image_bytes(*fits));
}

}  // namespace
}  // namespace bm::testing
