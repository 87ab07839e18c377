/*
 * Checks how an edited image enters the library, either as the text of a PNG data URL or as raw
 * RGBA bytes, with or without a project that names the edited capture. The tests use the fixture's
 * app and temporary folders: they call a save, then compare its result or message with the files
 * found under captures() and projects(). Refusal tests list the captures folder first and expect
 * the same names afterwards, so a source capture has to be made before that list. The export tests
 * go on from a save to the JPEG written for it, and compare bytes or sizes.
 */
#include <gtest/gtest.h>

#include "media/jpeg.hpp"
#include "media/png_bomb.hpp"
#include "project_document/project_references.hpp"
#include "projects/project_assets.hpp"
#include "projects/project_fixture.hpp"
#include "projects/project_store.hpp"
#include "projects/save_edit.hpp"
#include "storage/export.hpp"

namespace bm::testing {
namespace {

using SaveEdit = ProjectTest;

// The poisoned lock works as a probe. Text of exactly kMaxEditDataUrlBytes gets as far as the lock
// and fails there, even though a run of x is no data URL, so the format is looked at later still.
// One byte more is answered with the size message while the lock is still poisoned, so that test
// needs no lock.
TEST_F(SaveEdit, TheTextLengthIsTestedBeforeTheLockIsTaken) {
  state_lock(state, "library_lock").poison_for_test();
  EXPECT_EQ(
      run(store_edited_capture(app, std::string(kMaxEditDataUrlBytes, 'x'), std::nullopt)).error(),
      kPoisonedLock);
  EXPECT_EQ(run(store_edited_capture(app, std::string(kMaxEditDataUrlBytes + 1, 'x'), std::nullopt))
                .error(),
            "Edited image is too large");
}

TEST_F(SaveEdit, AnImageBombIsAnOrdinaryRefusalAndTheLibraryStaysUsable) {
  // 32768 x 32768 is 2^30 pixels, which would take 4 GiB as RGBA.
  const auto bomb = one_bit_png(32768, 32768);
  // The second round meets the state the first refusal left behind; a poisoned lock would change
  // its message.
  for (int i = 0; i < 2; ++i) {
    auto saved = run(store_edited_capture(app, data_url(bomb), std::nullopt));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(),
              "PNG decoder: the image has 1073741824 pixels, more than the limit of 80000000");
    auto asset = run(save_project_asset(app, data_url(bomb)));
    ASSERT_FALSE(asset);
    EXPECT_EQ(asset.error(), saved.error());
  }
  EXPECT_FALSE(state_lock(state, "library_lock").poisoned());
  EXPECT_TRUE(run(store_edited_capture(app, data_url(png(2, 2)), std::nullopt)));
}

// The two cases with empty text fix the order: with a missing project image the project's message
// wins, without a project the prefix is refused. Base64 comes next and image decoding last. In the
// newline case, symbol 10 is the byte value of the line feed, and offset 0 counts from just after
// the comma.
TEST_F(SaveEdit, RefusalsComeInStepOrderAndWriteNothing) {
  const auto source = capture();
  const std::string gone = new_id();
  const std::string payload = data_url(png(1, 1)).substr(kPngDataUrlPrefix.size());
  // The unpadded case cuts off the last character, which must be padding; otherwise it would lose
  // data and test something else.
  ASSERT_EQ(payload.back(), '=');
  media::RgbBitmap rgb{2, 2, std::vector<uint8_t>(12, 9)};
  // Sound JPEG bytes sent as a PNG data URL: the text passes the prefix and base64 steps, so only
  // the decoder can refuse them.
  const auto jpeg = *media::encode_jpeg(rgb, 80);
  const std::string unpadded = payload.substr(0, payload.size() - 1);
  // A sound header before damaged image data: stored unchanged, it would not open.
  auto damaged = png(40, 30);
  // A PNG ends with a 12-byte IEND chunk, preceded by the 4-byte CRC of the chunk before it.
  // Offset size - 20 therefore falls in that chunk's data and leaves the header intact.
  damaged[damaged.size() - 20] ^= 0x5a;
  auto cut = png(40, 30);
  // 16 bytes are the whole IEND chunk and the CRC before it, so the file stops right after the
  // image data.
  cut.resize(cut.size() - 16);

  // png text, project, message
  const std::vector<std::tuple<std::string, std::optional<Json>, std::string>> cases = {
      {"Data:image/png;base64," + payload, std::nullopt, "Expected a PNG image"},
      {"data:image/jpeg;base64," + payload, std::nullopt, "Expected a PNG image"},
      {"data:image/png;base64", std::nullopt, "Expected a PNG image"},
      {"", std::nullopt, "Expected a PNG image"},
      {"", document(gone), "Project image " + gone + " is missing"},
      {"data:image/png;base64,\n" + payload, document(source.id), "Invalid symbol 10, offset 0."},
      {"data:image/png;base64," + unpadded, std::nullopt, base64_decode(unpadded).error()},
      {data_url(jpeg), document(source.id), decode_image_bytes(jpeg).error()},
      {data_url(damaged), std::nullopt, decode_image_bytes(damaged).error()},
      {data_url(cut), document(source.id), decode_image_bytes(cut).error()},
  };
  const auto before = names(captures());
  for (const auto& [text, project, message] : cases) {
    auto saved = save_edited_capture(app, text, project);
    ASSERT_FALSE(saved) << message;
    EXPECT_EQ(saved.error(), message);
  }
  EXPECT_EQ(names(captures()), before);
  EXPECT_TRUE(names(projects()).empty());
}

TEST_F(SaveEdit, ThePagesPngIsStoredAsItCameAndItsPreviewIsMadeFromItsPixels) {
  // Encoded unlike the library's own encoder would: any re-encoding shows.
  const auto bytes =
      *media::encode_png(image(700, 400), {.level = 0, .filter = media::PngFilter::None});
  auto saved = save_edited_capture(app, data_url(bytes), std::nullopt);
  ASSERT_TRUE(saved) << saved.error();
  // The whole file is compared, not its pixels, because a re-encoded PNG would decode to the same
  // image.
  EXPECT_EQ(read(saved->path), std::string(bytes.begin(), bytes.end()));
  const std::string preview = read(saved->thumbnail_path);
  auto small = decode_image_bytes(std::vector<uint8_t>(preview.begin(), preview.end()));
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(small->width, kPreviewWidth);
  EXPECT_EQ(small->height, kPreviewHeight);
}

TEST_F(SaveEdit, PixelsAreStoredAsAPngThatDecodesToExactlyThem) {
  const auto source = capture();
  // Translucent pixels too: they are kept unpremultiplied, exactly as sent.
  RgbaBitmap pixels{300, 170, std::vector<uint8_t>(300 * 170 * 4)};
  // 251 shares no factor with the 4 bytes of a pixel, so alpha runs through all the values too.
  // Pixel 62 gets 248, 249, 250 and alpha 0: premultiplying would lose its colour. Rows are 1200
  // bytes long, so the next row starts at 196 and a shifted row would show.
  for (size_t i = 0; i < pixels.pixels.size(); ++i)
    pixels.pixels[i] = static_cast<uint8_t>(i % 251);
  auto saved = run(store_edited_pixels(app, 300, 170, std::make_shared<shell::Bytes>(pixels.pixels),
                                       document(source.id)));
  ASSERT_TRUE(saved) << saved.error();
  const std::string stored = read(saved->path);
  EXPECT_EQ(decode_image_bytes(std::vector<uint8_t>(stored.begin(), stored.end())), pixels);
  // The file is named after the new capture, while the document in it still names the source.
  EXPECT_EQ(read(projects() / (saved->id + ".json")), *encode_project(app, document(source.id)));
}

TEST_F(SaveEdit, PixelsThatDoNotMatchTheirSizeAreRefusedAndWriteNothing) {
  const auto source = capture();
  const std::string gone = new_id();
  const auto bytes = [](size_t n) { return std::make_shared<shell::Bytes>(n, 7); };
  // width, height, pixels, project, message
  const std::vector<std::tuple<uint32_t, uint32_t, std::shared_ptr<shell::Bytes>,
                               std::optional<Json>, std::string>>
      cases = {
          {4, 3, bytes(4 * 3 * 4 - 1), std::nullopt,
           "The edited image's pixels do not match its size: 47 bytes for 4 x 3"},
          {4, 3, bytes(4 * 3 * 4 + 4), document(source.id),
           "The edited image's pixels do not match its size: 52 bytes for 4 x 3"},
          {0, 3, bytes(0), std::nullopt, "The edited image is empty"},
          {4, 0, bytes(0), std::nullopt, "The edited image is empty"},
          // 65536 * 65536 * 4 wraps to 0 in 32 bits: the size must not.
          {65536, 65536, bytes(0), std::nullopt, "Edited image is too large"},
          {32769, 1, bytes(32769 * 4), std::nullopt, "Edited image is too large"},
          {10000, 8001, bytes(4), std::nullopt, "Edited image is too large"},
          {4, 3, nullptr, std::nullopt, "The edited image's pixels did not arrive"},
          {4, 3, bytes(48), document(gone), "Project image " + gone + " is missing"},
      };
  const auto before = names(captures());
  // Most rows have one fault. With a side of 0 the byte count matches, so emptiness needs its own
  // test. 32769 x 1 comes with all its bytes and few pixels, so the side alone is refused. 10000 x
  // 8001 is 80010000 pixels with only 4 bytes, and the size message must win over the mismatch.
  for (const auto& [width, height, pixels, project, message] : cases) {
    auto saved = run(store_edited_pixels(app, width, height, pixels, project));
    ASSERT_FALSE(saved) << message;
    EXPECT_EQ(saved.error(), message);
  }
  EXPECT_EQ(names(captures()), before);
  EXPECT_TRUE(names(projects()).empty());
}

TEST_F(SaveEdit, WithoutProjectOnlyTheCaptureIsStored) {
  auto saved = save_edited_capture(app, data_url(png(7, 5)), std::nullopt);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->width, 7u);
  EXPECT_EQ(saved->height, 5u);
  // The record read back from the library must equal the returned one in full.
  EXPECT_EQ(read_capture_record(app, saved->id), *saved);
  EXPECT_TRUE(names(projects()).empty());
}

TEST_F(SaveEdit, TheProjectIsStoredUnderTheNewCaptureAndNamesTheEditedOne) {
  const auto source = capture();
  ASSERT_TRUE(save_project_file(app, source.id, write_json(document(source.id))));
  const std::string source_project = read(projects() / (source.id + ".json"));
  const auto source_files = names(captures());
  Json project = document(source.id);
  // Sets the edit's document apart from the one already stored for the source, so that a write to
  // the wrong file shows below.
  project["outputSize"] = {{"width", 8000}, {"height", 8000}};

  auto saved = save_edited_capture(app, data_url(png(4, 4)), project);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_NE(saved->id, source.id);
  EXPECT_EQ(read(projects() / (saved->id + ".json")), *encode_project(app, project));
  EXPECT_EQ(read(projects() / (source.id + ".json")), source_project);
  // The three additional names belong to the new capture; saving over the source's files would
  // leave the count unchanged.
  EXPECT_EQ(names(captures()).size(), source_files.size() + 3);
  auto refs = load_project_references(app);
  ASSERT_TRUE(refs) << refs.error();
  EXPECT_EQ(refs->at(source.id).size(), 2u);  // its own project and the edit's
}

TEST_F(SaveEdit, AJpegExportAfterTheEditWritesWhatItsStoredPngWouldGive) {
  const auto source = capture();
  const fs::path out = home.root() / "out";
  fs::create_directories(out);
  // Translucent pixels: the flattening onto white shows in the bytes.
  RgbaBitmap pixels{37, 70, std::vector<uint8_t>(37 * 70 * 4)};
  for (size_t i = 0; i < pixels.pixels.size(); ++i)
    pixels.pixels[i] = static_cast<uint8_t>(i * 7 % 253);
  // The reference result: it starts from the PNG on disk, so a JPEG prepared during the save must
  // match it byte for byte.
  const auto via_png = [&](const CaptureRecord& saved, uint8_t quality) {
    auto stored = decode_image_bytes([&] {
      const auto t = read(saved.path);
      return std::vector<uint8_t>(t.begin(), t.end());
    }());
    return *media::encode_jpeg(media::flatten_onto_white(*stored), quality);
  };
  enum class Sent { Pixels, DataUrl };
  // how the edit came, the quality its save named, the export's quality
  const std::vector<std::tuple<Sent, std::optional<uint8_t>, uint8_t>> cases = {
      {Sent::Pixels, 85, 85},
      {Sent::DataUrl, 85, 85},
      {Sent::Pixels, 85, 60},  // another quality: encoded from the stored PNG
      {Sent::Pixels, std::nullopt, 85},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& [sent, named, quality] = cases[i];
    auto saved =
        sent == Sent::Pixels
            ? run(store_edited_pixels(app, 37, 70, std::make_shared<shell::Bytes>(pixels.pixels),
                                      document(source.id), named))
            : run(store_edited_capture(app, data_url(*media::encode_png(pixels)),
                                       document(source.id), named));
    ASSERT_TRUE(saved) << saved.error();
    {
      auto prepared = state.library.prepared_jpeg_id();
      ASSERT_TRUE(prepared);
      // A save that names a quality leaves its own capture as the prepared one. The last case
      // names none and must also clear what the case before it left.
      EXPECT_EQ(*prepared, named ? std::optional(saved->id) : std::nullopt) << i;
    }
    const auto want = via_png(*saved, quality);
    const fs::path target = out / (std::to_string(i) + ".jpg");
    ASSERT_TRUE(export_capture_file(app, saved->id, target.string(), "jpg", quality, false)) << i;
    EXPECT_EQ(read(target), std::string(want.begin(), want.end())) << i;
    // Replacing is as before: refused unless asked, then the same bytes.
    write(target, "mine");
    EXPECT_EQ(export_capture_file(app, saved->id, target.string(), "jpg", quality, false).error(),
              "A file already exists at that location. Replace it or choose another name.");
    EXPECT_EQ(read(target), "mine");
    // The second export of the same capture has to give the same bytes, so the first must not use
    // up anything it needs.
    ASSERT_TRUE(export_capture_file(app, saved->id, target.string(), "jpg", quality, true)) << i;
    EXPECT_EQ(read(target), std::string(want.begin(), want.end())) << i;
  }

  // A prepared JPEG whose capture is gone writes nothing and says why.
  auto saved = run(store_edited_pixels(app, 37, 70, std::make_shared<shell::Bytes>(pixels.pixels),
                                       std::nullopt, 85));
  ASSERT_TRUE(saved) << saved.error();
  // The save and the export below both use quality 85, so a prepared JPEG would fit; the missing
  // record must still stop the export.
  fs::remove(*capture_metadata_path(app, saved->id));
  const fs::path gone = out / "gone.jpg";
  auto exported = export_capture_file(app, saved->id, gone.string(), "jpg", 85, false);
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error(), read_capture_record(app, saved->id).error());
  EXPECT_FALSE(fs::exists(gone));
}

TEST_F(SaveEdit, TheJpegEstimateIsTheSizeOfTheFileTheJpegExportWrites) {
  const fs::path out = home.root() / "out";
  fs::create_directories(out);
  // Translucent pixels: the estimate flattens them onto white as the export does.
  RgbaBitmap pixels{61, 45, std::vector<uint8_t>(61 * 45 * 4)};
  for (size_t i = 0; i < pixels.pixels.size(); ++i)
    pixels.pixels[i] = static_cast<uint8_t>(i * 13 % 241);
  // Makes a new buffer for each call, so the estimate and the save share no bytes.
  const auto sent = [&] { return std::make_shared<shell::Bytes>(pixels.pixels); };
  // the quality the save named (its JPEG kept), the quality estimated and exported
  const std::vector<std::pair<std::optional<uint8_t>, uint8_t>> cases = {
      {90, 90}, {90, 35}, {std::nullopt, 100}, {std::nullopt, 1}};
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& [named, quality] = cases[i];
    // Asked before the save, so the estimate can't rest on this round's stored capture or its
    // JPEG.
    auto estimate = run(estimate_edited_jpeg(app, 61, 45, sent(), quality));
    ASSERT_TRUE(estimate) << estimate.error();
    auto saved = run(store_edited_pixels(app, 61, 45, sent(), std::nullopt, named));
    ASSERT_TRUE(saved) << saved.error();
    const fs::path target = out / (std::to_string(i) + ".jpg");
    ASSERT_TRUE(export_capture_file(app, saved->id, target.string(), "jpg", quality, false)) << i;
    EXPECT_EQ(*estimate, fs::file_size(target)) << i;
  }
}

TEST_F(SaveEdit, AJpegQualityOutsideOneToAHundredIsRefusedBeforeAnythingIsWritten) {
  const auto before = names(captures());
  // The nearest values outside the range. Both images are otherwise valid, 4 bytes being exactly
  // one pixel, so only the quality can be refused.
  for (uint8_t quality : {0, 101}) {
    EXPECT_EQ(run(store_edited_pixels(app, 1, 1, std::make_shared<shell::Bytes>(4, 9), std::nullopt,
                                      quality))
                  .error(),
              "JPEG quality must be between 1 and 100");
    EXPECT_EQ(run(store_edited_capture(app, data_url(png()), std::nullopt, quality)).error(),
              "JPEG quality must be between 1 and 100");
  }
  EXPECT_EQ(names(captures()), before);
}

TEST_F(SaveEdit, AProjectThatCannotBeWrittenTakesTheNewCaptureWithIt) {
  const auto source = capture();
  // A plain file at the folder's path makes projects_dir fail. The source capture exists, so the
  // save isn't refused earlier for a missing project image.
  write(projects(), "a file where the folder belongs");
  const auto before = names(captures());
  auto saved = save_edited_capture(app, data_url(png()), document(source.id));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), projects_dir(app).error());
  // Only the source's files may remain: a failed project write must not leave a capture without
  // its project.
  EXPECT_EQ(names(captures()), before);
}

}  // namespace
}  // namespace bm::testing
