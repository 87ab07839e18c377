/*
 * Checks how captures are listed, read and hidden. The listing tests write records by hand and
 * compare order and membership; the reading tests ask for the same capture as a data URL or as raw
 * pixels and take the answer apart. Others swap a capture's files for damaged, oversized or
 * special ones and expect a refusal. The removal tests follow one change through the marker file,
 * the preview window, the open previews, the selection and the events sent.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "core/base64.hpp"
#include "storage/library_fixture.hpp"
#include "storage/recents.hpp"

namespace bm::testing {
namespace {

using RecentsTest = LibraryTest;

// Reduces records to their ids in the same order, so one comparison checks both membership and
// order.
std::vector<std::string> ids(const std::vector<CaptureRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.id);
  return out;
}

TEST_F(RecentsTest, ListsTheNewestHundredVisibleRecordsNewestFirst) {
  std::vector<std::string> all;
  // all[i] has creation time (i + 1) * 1000. The newest is therefore all[149], and the hundredth
  // from the top, with time 51000, is all[50].
  for (uint64_t t = 1; t <= 150; ++t) all.push_back(put_capture(t * 1000));
  auto listed = list_captures(app);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 100u);
  EXPECT_EQ(listed->front().id, all[149]);
  EXPECT_EQ(listed->back().id, all[50]);
  // The record on disk says "x" for its path, so this also shows that the listing derives the path
  // from the file name.
  EXPECT_EQ(listed->front().path, path_text(captures() / (all[149] + ".png")));
}

TEST_F(RecentsTest, LeavesOutHiddenForeignAndBrokenRecordsSilently) {
  const std::string visible = put_capture(5);
  const std::string hidden = put_capture(6);
  write(captures() / (hidden + ".hidden"), "");
  // The same form of id in capitals, which is not canonical and so must not be listed.
  const std::string upper_id = [] {
    std::string s = new_id();
    std::transform(s.begin(), s.end(), s.begin(), ::toupper);
    return s;
  }();
  // These three copies hold a valid record, so only their names can keep them out of the list. The
  // file after them is the reverse case: a good name with content that does not parse.
  write(captures() / (upper_id + ".json"), read(captures() / (visible + ".json")));
  write(captures() / "notes.json", read(captures() / (visible + ".json")));
  write(captures() / (new_id() + ".JSON"), read(captures() / (visible + ".json")));
  write(captures() / (new_id() + ".json"), "{not json");
  auto listed = list_captures(app);
  ASSERT_TRUE(listed);
  EXPECT_EQ(ids(*listed), std::vector<std::string>{visible});
  // A hidden capture is still readable by id.
  EXPECT_TRUE(read_capture_data_url(app, hidden, true));
}

TEST_F(RecentsTest, EqualCreationTimesKeepTheListingOrder) {
  // With equal times nothing in the records decides the order, so the sort has to leave ties as
  // the directory gave them.
  for (int i = 0; i < 6; ++i) put_capture(42);
  std::vector<std::string> listing;
  // Read with readdir directly, because names() sorts and would lose the order this test is about.
  DIR* d = opendir(captures().c_str());
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    // 36 characters of id and 5 of ".json" make 41. The images, with 40 and 48 characters, fall
    // out, as do the dot entries.
    if (name.size() == 41 && name.ends_with(".json")) listing.push_back(name.substr(0, 36));
  }
  closedir(d);
  auto listed = list_captures(app);
  ASSERT_TRUE(listed);
  EXPECT_EQ(ids(*listed), listing);
}

TEST_F(RecentsTest, AnEmptyOrMissingFolderListsNothingAndIsMade) {
  auto listed = list_captures(app);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  // No capture was put here, yet the folder exists after the call: listing makes it.
  EXPECT_TRUE(fs::is_directory(captures()));
}

TEST_F(RecentsTest, GetCaptureSendsTheStoredBytesUpTo64MiB) {
  const std::string id = put_capture(1);
  auto data = run(get_capture(app, id, true));
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(data->data_url, "data:image/png;base64," + base64_encode(std::vector<uint8_t>{
                                                           'p', 'r', 'e', 'v', 'i', 'e', 'w'}));
  // The answer starts with the record, and the record with its id, so the order of keys is checked
  // too.
  EXPECT_EQ(write_json(Json(*data)).substr(0, 16), R"({"record":{"id":)");

  // Growing the file fills it with zeros, which gives an exact size without encoding an image of
  // 64 MiB.
  fs::resize_file(captures() / (id + ".png"), kMaxStoredPngBytes);
  auto at = run(get_capture(app, id, false));
  ASSERT_TRUE(at) << at.error();
  // The prefix "data:image/png;base64," has 22 characters, and base64 turns each started group of
  // 3 bytes into 4 characters. For 67,108,864 bytes that is 22,369,622 groups, or 89,478,488
  // characters after the prefix.
  EXPECT_EQ(at->data_url.size(), 22 + (kMaxStoredPngBytes + 2) / 3 * 4);
  fs::resize_file(captures() / (id + ".png"), kMaxStoredPngBytes + 1);
  auto over = run(get_capture(app, id, false));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Capture is too large");

  fs::remove(captures() / (id + ".png"));
  // Only the file asked for matters: with the full image gone, the preview is still served, while
  // the full form fails with "no such file" (error 2).
  EXPECT_TRUE(run(get_capture(app, id, true)));
  auto missing = run(get_capture(app, id, false));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos);
}

// Reads a little-endian number: 2C 01 00 00 gives 44 + 256 = 300. The top byte is widened to
// unsigned first, since a value from 128 up shifted by 24 would run into the sign bit of int. The
// caller makes sure that four bytes are there.
uint32_t u32_at(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t{bytes[at + 3]} << 24;
}

TEST_F(RecentsTest, GetCaptureWithPixelsSendsTheRecordAndTheDecodedImage) {
  // Translucent pixels too: they cross unpremultiplied, exactly as stored.
  RgbaBitmap image{37, 11, std::vector<uint8_t>(37 * 11 * 4)};
  // The values wrap at 256, so alpha changes from pixel to pixel as well: the first pixel is 0, 7,
  // 14, 21. Premultiplying on the way would change the colours and fail the comparison.
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<uint8_t>(i * 7);
  auto record = add_capture(app, image);
  ASSERT_TRUE(record) << record.error();
  for (bool thumbnail : {false, true}) {
    auto answer = run(get_capture(app, record->id, thumbnail, true));
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(std::holds_alternative<std::vector<uint8_t>>(*answer));
    const auto& bytes = std::get<std::vector<uint8_t>>(*answer);
    // The length is tested before the three numbers are read, because u32_at does not check its
    // range.
    ASSERT_GE(bytes.size(), kCapturePixelsHeader);
    const uint32_t width = u32_at(bytes, 0), height = u32_at(bytes, 4), n = u32_at(bytes, 8);
    // The layout is the header, then n bytes of record JSON, then four bytes a pixel. The sum must
    // match exactly, so no padding or tail can slip in. For the full image the pixels take 37 * 11
    // * 4 = 1628 bytes.
    ASSERT_EQ(bytes.size(), kCapturePixelsHeader + n + size_t{width} * height * 4);
    EXPECT_EQ(
        std::string(bytes.begin() + kCapturePixelsHeader, bytes.begin() + kCapturePixelsHeader + n),
        write_json(Json(*record)));
    const std::vector<uint8_t> pixels(bytes.begin() + kCapturePixelsHeader + n, bytes.end());
    if (!thumbnail) {
      EXPECT_EQ(width, 37u);
      EXPECT_EQ(height, 11u);
      EXPECT_EQ(pixels, image.pixels);
    } else {
      // The preview is a scaled image, so its pixels are not known beforehand; the stored file,
      // decoded separately, serves as the reference.
      auto preview = decode_image_bytes(*read_capture_image(record->thumbnail_path));
      ASSERT_TRUE(preview);
      EXPECT_EQ((RgbaBitmap{width, height, pixels}), *preview);
    }
  }
  // Without pixels the answer is the data URL form, as before.
  auto plain = run(get_capture(app, record->id, false, false));
  ASSERT_TRUE(plain && std::holds_alternative<Json>(*plain));
  EXPECT_TRUE(
      std::get<Json>(*plain)["dataUrl"].get<std::string>().starts_with("data:image/png;base64,"));
}

TEST_F(RecentsTest, APixelAnswerGivenBackIsTheBufferOfTheNext) {
  // The decode works in a byte a row more than the answer keeps; the buffer,
  // handed back once sent as the shell does, still serves the next answer.
  auto record = add_capture(app, RgbaBitmap{300, 200, std::vector<uint8_t>(300 * 200 * 4, 70)});
  ASSERT_TRUE(record) << record.error();
  auto first = run(get_capture(app, record->id, false, true));
  ASSERT_TRUE(first) << first.error();
  // Moving keeps the same allocation; a copy here would hand back a different buffer from the one
  // the answer used.
  auto bytes = std::get<std::vector<uint8_t>>(std::move(*first));
  const uint8_t* memory = bytes.data();
  app.state.capture.frames.give_back_bytes(std::move(bytes));
  auto second = run(get_capture(app, record->id, false, true));
  ASSERT_TRUE(second) << second.error();
  // The old address is only compared, never read through. An equal one means the second answer
  // took over the returned memory.
  EXPECT_EQ(std::get<std::vector<uint8_t>>(*second).data(), memory);
}

TEST_F(RecentsTest, GetCaptureWithPixelsRefusesAStoredFileThatIsNotAWholePng) {
  auto record = add_capture(app, RgbaBitmap{64, 64, std::vector<uint8_t>(64 * 64 * 4, 90)});
  ASSERT_TRUE(record);
  const fs::path file = record->path;
  const std::string whole = read(file);
  // The last chunk of a PNG takes 12 bytes, so cutting 20 also damages the end of the chunk before
  // it. The file still starts like a good PNG, and a check of the signature or header alone would
  // accept it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"cut short", whole.substr(0, whole.size() - 20)},
      {"not a PNG", "png-bytes"},
      {"empty", ""},
  };
  for (const auto& [name, bytes] : cases) {
    write(file, bytes);
    auto answer = run(get_capture(app, record->id, false, true));
    EXPECT_FALSE(answer) << name;
  }
}

TEST_F(RecentsTest, LibraryFilesAreReadOnlyAsRegularFilesNeverThroughALink) {
  // A FIFO would hang the job (and every command behind it), /dev/zero would
  // read until memory runs out, a link would hand out any file the user can read.
  const fs::path secret = home.root() / "secret.png";
  write(secret, "not yours");
  const auto fifo = [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
  const auto zero = [](const fs::path& p) { fs::create_symlink("/dev/zero", p); };
  const auto link = [&](const fs::path& p) { fs::create_symlink(secret, p); };
  // Three kinds of special file, each put in place of each of the three files of a capture, make
  // nine cases.
  const std::vector<std::function<void(const fs::path&)>> makers = {fifo, zero, link};
  for (const auto& make : makers) {
    for (const std::string suffix : {".png", "-preview.png", ".json"}) {
      const std::string id = put_capture(1);
      // The regular file has to go first: neither mkfifo nor create_symlink replaces an existing
      // entry.
      fs::remove(captures() / (id + suffix));
      make(captures() / (id + suffix));
      // The preview is asked for only when the preview was replaced; otherwise the full image is.
      // With the record replaced both images are intact, so the refusal must come from the record.
      auto data = run(get_capture(app, id, suffix == "-preview.png"));
      EXPECT_FALSE(data) << suffix;
      if (suffix == ".json") {
        EXPECT_FALSE(read_capture_record(app, id));
        EXPECT_TRUE(
            std::ranges::none_of(*list_captures(app), [&](const auto& r) { return r.id == id; }));
      }
    }
  }
}

TEST_F(RecentsTest, AnOversizedRecordIsRefusedUnread) {
  const std::string id = put_capture(1);
  // Well-formed JSON with the needed fields, whose path alone is as long as the limit. The error
  // therefore comes from the size and not from the parser.
  write(captures() / (id + ".json"),
        R"({"id":"x","path":")" + std::string(kMaxCaptureRecordBytes, 'p') +
            R"(","thumbnailPath":"y","width":1,"height":1,"createdAt":1})");
  auto record = read_capture_record(app, id);
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error(), "File is larger than 65536 bytes");
  EXPECT_TRUE(list_captures(app)->empty());
}

TEST_F(RecentsTest, RemoveFromRecentsHidesClosesPreviewAndForgetsSelection) {
  const std::string id = put_capture(1);
  const std::string other = put_capture(2);
  ASSERT_TRUE(shell.create(shell::WindowOptions{
      .label = "capture-" + id, .title = {}, .min_width = {}, .min_height = {}, .x = {}, .y = {}}));
  ASSERT_TRUE(state.previews.with_open([&](auto& ids) { ids = {id, other}; }));
  // Selecting the other capture first shows that removal clears the selection only when it names
  // the removed capture.
  ASSERT_TRUE(state.library.select_capture(other));

  ASSERT_TRUE(run(remove_recent_capture(app, id)));
  EXPECT_EQ(fs::file_size(captures() / (id + ".hidden")), 0u);
  EXPECT_FALSE(shell.exists("capture-" + id));
  EXPECT_EQ(state.previews.open().value(), std::vector<std::string>{other});
  EXPECT_EQ(state.library.selected_capture().value(), other);  // another capture stays selected

  ASSERT_TRUE(state.library.select_capture(id));
  // The marker counts by existing, not by its content; a second removal has to empty it rather
  // than fail because it is there.
  write(captures() / (id + ".hidden"), "junk");
  ASSERT_TRUE(run(remove_recent_capture(app, id)));  // twice: still fine, marker emptied
  EXPECT_EQ(fs::file_size(captures() / (id + ".hidden")), 0u);
  EXPECT_EQ(state.library.selected_capture().value(), std::nullopt);
  const auto sent = events();
  // One event for each of the two removals, and none for closing the window or changing the
  // selection.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].event, "captures-changed");
  EXPECT_EQ(sent[1].payload, Json(id));
}

TEST_F(RecentsTest, RemoveFromRecentsWithoutARecordWritesNoMarker) {
  // A canonical id with no files behind it, so the refusal is due to the missing record and not to
  // the form of the id.
  const std::string id = new_id();
  EXPECT_FALSE(run(remove_recent_capture(app, id)));
  EXPECT_FALSE(fs::exists(captures() / (id + ".hidden")));
  EXPECT_TRUE(events().empty());
}

TEST_F(RecentsTest, OpenCapturesFolderGoesThroughTheLauncher) {
  ASSERT_TRUE(open_captures_folder(app));
  const auto log = shell.call_log();
  EXPECT_NE(std::find(log.begin(), log.end(), "open_folder " + captures().string()), log.end());
  // The launcher's own message must reach the caller unchanged.
  shell.inject_failure("open_folder", "cannot start");
  EXPECT_EQ(open_captures_folder(app).error(), "cannot start");
}

}  // namespace
}  // namespace bm::testing
