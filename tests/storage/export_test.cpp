/*
 * Exercises export of a stored capture to a folder the user picks, both with a given path and
 * through a save dialog. The fixture stores one small capture and makes an output folder; most
 * tests then call export_to and inspect the returned error and the names and bytes left on disk.
 * Dialog tests queue an answer in shell first, since the command takes it when it runs. One test
 * calls write_export_file itself, to swap the folder between the check and the write.
 */
#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "core/file.hpp"
#include "core/files.hpp"
#include "media/jpeg.hpp"
#include "storage/export.hpp"
#include "storage/library_fixture.hpp"

namespace bm::testing {
namespace {

// Gives each test a stored capture with an opaque and a transparent row, and an empty folder
// outside the library to export into.
class ExportTest : public LibraryTest {
 protected:
  ExportTest() {
    RgbaBitmap image{4, 2, std::vector<uint8_t>(32, 0)};           // fully transparent black
    for (size_t i = 0; i < 16; i += 4) image.pixels[i + 3] = 255;  // top row opaque black
    record_ = *write_new_capture(app, image);
    out_ = home.root() / "out";
    fs::create_directories(out_);
  }
  // Passes the path as a plain string, so a NUL inside it survives the trip. Leaving overwrite
  // unset means an existing file is refused, as the replace test shows.
  Result<std::string> export_to(const fs::path& path, std::string format = "png",
                                uint8_t quality = 90,
                                std::optional<bool> overwrite = std::nullopt) {
    return run(
        export_capture_to(app, record_.id, path.string(), std::move(format), quality, overwrite));
  }
  // Read on each call of export_to, so a test that assigns another record here exports that one
  // from then on.
  CaptureRecord record_;
  fs::path out_;
};

TEST_F(ExportTest, ThePathMustBeAbsoluteWithTheFormatsExtension) {
  // The extension is compared without regard to case, but "jpeg" does not stand in for "jpg", and
  // a name that is nothing but ".jpg" is refused.
  EXPECT_TRUE(export_to(out_ / "a.JPG", "jpg"));
  for (const std::string& bad : {(out_ / "a.jpeg").string(), (out_ / "a").string(),
                                 std::string("rel/a.jpg"), (out_ / ".jpg").string()}) {
    auto result = export_to(bad, "jpg");
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error(), "Choose a save location matching the selected format");
  }
  // The format itself must be lower case, unlike the extension. Quality is tested for PNG as well,
  // and 101 fits in a uint8_t, so the cast does not alter the value under test.
  for (auto [format, quality] : {std::pair{"png", 0}, std::pair{"PNG", 90}, std::pair{"jpg", 101}})
    EXPECT_EQ(export_to(out_ / "b.png", format, static_cast<uint8_t>(quality)).error(),
              "Invalid image export options");
}

TEST_F(ExportTest, FoldersInsideTheLibraryAreRefusedByTheirRealPath) {
  // A link outside the library that leads into it: comparing the path as typed would let this one
  // through.
  fs::create_directory_symlink(captures(), out_ / "into-library");
  for (const fs::path& folder : {captures(), library(), out_ / "into-library"})
    EXPECT_EQ(export_to(folder / "a.png").error(),
              "Choose a folder outside Capture's internal storage")
        << folder;
  // A name that merely begins with "com.brindlemoor.capture" must not be taken for the library, so
  // this export has to succeed.
  const fs::path sibling = home.root() / "com.brindlemoor.capture-exports";
  fs::create_directory(sibling);
  EXPECT_TRUE(export_to(sibling / "a.png"));
  // Export does not create missing folders: the system's "no such file" error comes back and the
  // folder stays absent.
  auto missing = export_to(out_ / "nope" / "a.png");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos);
  EXPECT_FALSE(fs::exists(out_ / "nope"));
}

TEST_F(ExportTest, APathHoldingNulIsRefusedBeforeAnythingIsWritten) {
  // The system would end the path at the NUL and write "run.sh".
  for (const std::string& bad : {(out_ / "run.sh").string() + std::string("\0.png", 5),
                                 (out_ / "a").string() + std::string("\0/b.png", 7)}) {
    auto result = export_to(bad);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Choose a save location matching the selected format");
  }
  EXPECT_TRUE(names(out_).empty());
}

TEST_F(ExportTest, TheFileIsMadeInTheFolderThatWasChecked) {
  // The folder is checked through its descriptor; a path swapped for a link
  // into the library afterwards still writes where the check looked.
  auto folder = File::open(out_, O_PATH | O_DIRECTORY);
  ASSERT_TRUE(folder);
  fs::rename(out_, home.root() / "checked");
  fs::create_directory_symlink(captures(), out_);
  const auto png = read(record_.path);
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(png.data()), png.size());
  // The first call makes a new file and the second replaces it. Both must go through the
  // descriptor, and the single name found afterwards shows that the replacement left nothing
  // beside it.
  ASSERT_TRUE(write_export_file(*folder, "new.png", bytes, false));
  ASSERT_TRUE(write_export_file(*folder, "new.png", bytes, true));
  EXPECT_EQ(names(home.root() / "checked"), std::vector<std::string>{"new.png"});
  EXPECT_FALSE(fs::exists(captures() / "new.png"));
  // And through the command, the swapped path is now refused as the library.
  EXPECT_EQ(export_to(out_ / "a.png").error(),
            "Choose a folder outside Capture's internal storage");
}

TEST_F(ExportTest, AnExistingFileIsReplacedOnlyWhenAsked) {
  const fs::path target = out_ / "shot.png";
  write(target, "mine");
  EXPECT_EQ(export_to(target).error(),
            "A file already exists at that location. Replace it or choose another name.");
  EXPECT_EQ(read(target), "mine");
  // The link's target does not exist, so a test that follows links would report the name as free,
  // and writing through it would create "dangling".
  fs::create_symlink(out_ / "dangling", out_ / "link.png");  // a link counts as a file there
  EXPECT_FALSE(export_to(out_ / "link.png"));
  EXPECT_FALSE(fs::exists(out_ / "dangling"));

  EXPECT_EQ(export_to(target, "png", 90, true), target.string());
  EXPECT_EQ(read(target), read(record_.path));  // byte for byte
  // Asking to replace does not require that there is a file to replace.
  EXPECT_TRUE(export_to(out_ / "new.png", "png", 90, true));
  EXPECT_EQ(names(out_),
            (std::vector<std::string>{"link.png", "new.png", "shot.png"}));  // no temporary left
}

TEST_F(ExportTest, TheNextExportRemovesOnlyTheTemporariesAKilledOneLeft) {
  const std::string id = new_id();
  std::string upper = id;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // A replace killed midway leaves "{name}.{uuid}.tmp" beside its target.
  const std::vector<std::string> ours = {
      "shot." + id + ".tmp", "Brindlemoor-1." + new_id() + ".tmp", "clip.mp4." + new_id() + ".tmp"};
  // Each name misses the pattern in one way: no ID, no name before the ID, an empty name, an
  // upper-case ID, an upper-case suffix, something after the suffix, or a dash where the dot
  // belongs.
  const std::vector<std::string> theirs = {"shot.tmp",
                                           id + ".tmp",
                                           "." + id + ".tmp",
                                           "shot." + upper + ".tmp",
                                           "shot." + id + ".TMP",
                                           "shot." + id + ".tmp.bak",
                                           "shot-" + id + ".tmp"};
  for (const auto& name : ours) write(out_ / name, "partial");
  for (const auto& name : theirs) write(out_ / name, "theirs");
  // These two have exactly the right shape but are a link and a folder, and only regular files may
  // be removed.
  const std::string link = "link." + new_id() + ".tmp", folder = "folder." + new_id() + ".tmp";
  write(home.root() / "target.txt", "theirs");
  fs::create_symlink(home.root() / "target.txt", out_ / link);
  fs::create_directories(out_ / folder);

  // While a write in the folder is under way nothing is removed: its
  // temporary file has the same shape.
  {
    // The hold lasts until the end of this block, so the first export has to leave the leftovers
    // alone and the second one, after it, clears them.
    const TemporaryHold writing(out_);
    ASSERT_TRUE(export_to(out_ / "first.png"));
    EXPECT_TRUE(fs::exists(out_ / ours[0]));
  }
  // The leftovers go although none of them belongs to "second.jpg": the sweep covers the folder,
  // not just the target's own name.
  ASSERT_TRUE(export_to(out_ / "second.jpg", "jpg"));
  std::vector<std::string> left = theirs;
  for (const auto& name : {std::string("first.png"), std::string("second.jpg"), link, folder})
    left.push_back(name);
  // The names must be in sorted order to compare equal with the listing.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(names(out_), left);
  EXPECT_EQ(read(home.root() / "target.txt"), "theirs");
}

TEST_F(ExportTest, JpegIsFlattenedOntoWhite) {
  ASSERT_TRUE(export_to(out_ / "a.jpg", "jpg", 100));
  const std::string bytes = read(out_ / "a.jpg");
  auto image = media::decode_jpeg({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()},
                                  {100, 100, 1'000'000});
  ASSERT_TRUE(image) << image.error();
  // JPEG is lossy, so both checks allow a small error. Index 20 is the second pixel of the second
  // row: 16 bytes for the first row and 4 for one pixel. Its source is transparent black, so
  // merely dropping alpha would give a value near 0.
  EXPECT_LT(image->pixels[0], 8);                    // opaque black stays black
  EXPECT_GT(image->pixels[4 * 4 + 4 * 1 + 0], 247);  // transparent became white
}

TEST_F(ExportTest, ATallJpegIsTheWholeImagesEncodeAndADamagedEndLeavesNoFile) {
  // More rows than the bands decoded ahead hold at once, the last band short.
  RgbaBitmap tall{7, 301, std::vector<uint8_t>(size_t{7} * 301 * 4)};
  for (size_t i = 0; i < tall.pixels.size(); ++i) tall.pixels[i] = static_cast<uint8_t>(i * 29);
  record_ = *write_new_capture(app, tall);
  ASSERT_TRUE(export_to(out_ / "tall.jpg", "jpg", 90));
  // The expected bytes come from flattening and encoding the image in one piece, so any slip where
  // two bands meet would show as a difference.
  auto want = media::encode_jpeg(media::flatten_onto_white(tall), 90);
  ASSERT_TRUE(want);
  EXPECT_EQ(read(out_ / "tall.jpg"), std::string(want->begin(), want->end()));

  std::string png = read(record_.path);
  // The closing IEND chunk takes 12 bytes and the CRC before it 4, so this byte lies in the last
  // four data bytes of the preceding chunk. Earlier rows may already be encoded by then, and their
  // output must not remain.
  png[png.size() - 20] ^= 0x55;  // in the last rows' data: found only at the end
  std::ofstream(record_.path, std::ios::binary | std::ios::trunc) << png;
  EXPECT_FALSE(export_to(out_ / "broken.jpg", "jpg", 90));
  EXPECT_FALSE(fs::exists(out_ / "broken.jpg"));
}

TEST_F(ExportTest, SaveAsTheCapturesOwnFileUnderAnyNameLeavesItIntact) {
  const std::string before = read(record_.path);
  // All three choices are the stored file under different names. Truncating the target before
  // reading the source would destroy the capture.
  fs::create_hard_link(record_.path, out_ / "hard.png");
  fs::create_symlink(record_.path, out_ / "soft.png");
  for (const fs::path& chosen : {fs::path(record_.path), out_ / "hard.png", out_ / "soft.png"}) {
    shell.queue_dialog_answer(chosen);
    auto saved = run(save_capture_as(app, record_.id));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, chosen.string());
    EXPECT_EQ(read(record_.path), before);
  }
  shell.queue_dialog_answer(out_ / "other.jpeg");  // the extension is forced to png
  EXPECT_EQ(run(save_capture_as(app, record_.id)), (out_ / "other.png").string());
  EXPECT_EQ(read(out_ / "other.png"), before);
  shell.queue_dialog_answer(std::nullopt);
  // A cancelled dialog is a success holding no path, not an error.
  EXPECT_EQ(run(save_capture_as(app, record_.id)), std::nullopt);
}

TEST_F(ExportTest, JpegSaveDefaultsToQuality90AndRefusesOthersBeforeTheDialog) {
  shell.queue_dialog_answer(out_ / "a.jpeg");
  EXPECT_EQ(run(save_capture_jpeg_as(app, record_.id, std::nullopt)), (out_ / "a.jpg").string());
  ASSERT_TRUE(export_to(out_ / "b.jpg", "jpg", 90));
  // Equal bytes prove the default quality, since the second file is exported with 90 given
  // outright.
  EXPECT_EQ(read(out_ / "a.jpg"), read(out_ / "b.jpg"));
  // An unchanged log length after the refusals shows that the shell was not asked for a dialog.
  const size_t dialogs = shell.call_log().size();
  for (uint8_t q : {uint8_t{0}, uint8_t{101}})
    EXPECT_EQ(run(save_capture_jpeg_as(app, record_.id, q)).error(),
              "JPEG quality must be between 1 and 100");
  EXPECT_EQ(shell.call_log().size(), dialogs);
}

TEST_F(ExportTest, ChooseDestinationProposesATimedNameAndForcesTheFormat) {
  // The proposed name carries the clock's value, so the clock is fixed first: 1234 gives
  // "Brindlemoor-1234.jpg".
  set_clock_for_test([] { return int64_t{1234}; });
  ASSERT_TRUE(state.preferences.with([&](Preferences& p) { p.save_directory = out_.string(); }));
  shell.queue_dialog_answer(out_ / "mine.png");
  EXPECT_EQ(run(choose_capture_destination(app, "jpg")), (out_ / "mine.jpg").string());
  EXPECT_EQ(shell.call_log().back(), "dialog.save Choose screenshot location | " + out_.string() +
                                         " | Brindlemoor-1234.jpg");
  // Choosing only returns a path; nothing is written there yet.
  EXPECT_FALSE(fs::exists(out_ / "mine.jpg"));
  EXPECT_EQ(run(choose_capture_destination(app, "jpeg")).error(), "Choose PNG or JPEG");
}

}  // namespace
}  // namespace bm::testing
