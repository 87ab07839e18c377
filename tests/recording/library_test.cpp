// Recording records: reading one by its identifier and listing them all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "app/paths.hpp"
#include "core/ids.hpp"
#include "main/test_app.hpp"
#include "recording/library.hpp"

namespace bm {
namespace {

namespace fs = std::filesystem;

// Tests write raw files into the recordings folder and read them back through the library, so each
// one decides the exact bytes, names and kinds of file that the library meets.
struct RecordingLibrary : ::testing::Test, testing::AppWorld {
  RecordingLibrary() : AppWorld(1) {}
  fs::path dir() const { return library() / "recordings"; }
  // The temporary stream closes at the end of its statement, so the file is complete on return,
  // and binary mode keeps the bytes as given.
  void write(const std::string& name, std::string_view content) const {
    fs::create_directories(dir());
    std::ofstream(dir() / name, std::ios::binary) << content;
  }
  // A record and its media file.
  std::string put(uint64_t created_at, const char* format = "mp4", std::string id = new_id()) {
    // The stored path names a place that plays no part in loading: the library works out the path
    // from the folder, the identifier and the format.
    write(id + ".json", write_json(Json{{"id", id},
                                        {"path", "/elsewhere/x.mp4"},
                                        {"thumbnailPath", ""},
                                        {"format", format},
                                        {"durationSeconds", 2.5},
                                        {"width", 640},
                                        {"height", 480},
                                        {"createdAt", created_at}}));
    write(id + "." + format, "media");
    return id;
  }
  std::string error_of(std::string_view id) {
    auto loaded = load_recording(app, id);
    return loaded ? "" : loaded.error();
  }
  // A failed listing is recorded as a test failure and gives an empty vector; error() is reached
  // only in that case, because gtest evaluates the streamed message only on failure.
  static std::vector<std::string> ids_of(const Result<std::vector<RecordingResult>>& list) {
    EXPECT_TRUE(list) << list.error();
    std::vector<std::string> ids;
    if (list)
      for (const auto& r : *list) ids.push_back(r.id);
    return ids;
  }
  std::vector<std::string> listed_ids() { return ids_of(read_recordings(app)); }
};

TEST_F(RecordingLibrary, TheResultPointsIntoTheFolderWhateverTheRecordSays) {
  const std::string id = new_id();
  // The inner id differs from the file name, both paths point outside the folder, and createdAt is
  // left out. The load must go by the requested id, ignore unknown keys such as Id, and take 0 for
  // the missing time.
  write(id + ".json", write_json(Json{{"id", new_id()},
                                      {"path", "/etc/passwd"},
                                      {"thumbnailPath", "../../x.png"},
                                      {"format", "gif"},
                                      {"durationSeconds", 5},
                                      {"width", 4294967295u},
                                      {"height", 0},
                                      {"Id", "ignored"},
                                      {"extra", {1, {2}}}}));
  write(id + ".gif", "media");  // no thumbnail: still loads
  auto loaded = load_recording(app, id);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->id, id);
  EXPECT_EQ(loaded->path, (dir() / (id + ".gif")).string());
  EXPECT_EQ(loaded->thumbnail_path, (dir() / (id + ".png")).string());
  EXPECT_EQ(loaded->format, "gif");
  EXPECT_EQ(loaded->duration_seconds, 5.0);
  EXPECT_EQ(loaded->width, 4294967295u);
  EXPECT_EQ(loaded->height, 0u);
  EXPECT_EQ(loaded->created_at, 0u);
}

TEST_F(RecordingLibrary, ShapesOfTheStoredRecord) {
  const std::string id = new_id();
  write(id + ".mp4", "media");
  // With the opening brace this text fills 76 columns. Adding "width":1} makes 86, where the
  // missing height is reported; a second width key after height ends at column 104.
  const std::string base =
      R"("id":"a","path":"b","thumbnailPath":"c","format":"mp4","durationSeconds":1,)";
  // A record may be an object or an array in field order, and createdAt may be absent. Seven array
  // elements therefore load, while six leave the height without a value.
  struct Case {
    std::string text;
    std::string error;  // "" loads
  } cases[] = {
      {"{" + base + R"("width":1,"height":2,"createdAt":18446744073709551615})", ""},
      {R"(["a","b","c","mp4",1.5,1,2])", ""},
      {R"(["a","b","c","mp4",1.5,1,2,3])", ""},
      {" \t\r\n[\"a\",\"b\",\"c\",\"mp4\",1.5,1,2]\n ", ""},
      {R"(["a","b","c","mp4",1,2])",
       "invalid length 6, expected struct RecordingResult with 8 elements at line 1 column 23"},
      {R"(["a","b","c","mp4",1.5,1,2,3,4])", "trailing characters at line 1 column "},
      {"{" + base + R"("width":1})", "missing field `height` at line 1 column 86"},
      {R"({"path":"b"})", "missing field `id` at line 1 column 12"},
      {"{" + base + R"("width":1,"height":2,"width":3})",
       "duplicate field `width` at line 1 column 104"},
      {R"(["a","b","c","MP4",1,2,3])",
       "unknown variant `MP4`, expected `mp4` or `gif` at line 1 column 18"},
      {R"(["a","b","c","mp4",null,2,3])", "invalid type: null, expected f64 at line 1 column 23"},
      {R"(["a","b","c","mp4",1,640.0,3])",
       "invalid type: floating point `640.0`, expected u32 at line 1 column 26"},
      {R"(["a","b","c","mp4",1,-1,3])",
       "invalid value: integer `-1`, expected u32 at line 1 column 23"},
      {R"(["a","b","c","mp4",1,2,4294967296])",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 33"},
      {R"(["a","b","c","mp4",1,"2",3])",
       "invalid type: string \"2\", expected u32 at line 1 column 24"},
      {R"(["a","b","c","mp4",1,2,3,1e3])",
       "invalid type: floating point `1000.0`, expected u64 at line 1 column 28"},
      {"null", "invalid type: null, expected struct RecordingResult at line 1 column 4"},
      {"7", "invalid type: integer `7`, expected struct RecordingResult at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[] []",
       "invalid length 0, expected struct RecordingResult with 8 elements at line 1 "
       "column 2"},
      {"\xEF\xBB\xBF[\"a\",\"b\",\"c\",\"mp4\",1,2,3]", "expected value at line 1 column 1"},
  };
  // The identifier and its media file stay the same throughout, so only the record's text decides
  // the outcome.
  for (const auto& c : cases) {
    write(id + ".json", c.text);
    const std::string error = error_of(id);
    if (c.error.empty()) {
      EXPECT_EQ(error, "") << c.text;
    } else {
      EXPECT_TRUE(error.starts_with(c.error)) << c.text << "\n  got: " << error;
    }
  }
}

TEST_F(RecordingLibrary, IdentifiersAndMediaFiles) {
  const std::string id = put(1, "gif");
  std::string upper = id;
  std::ranges::transform(upper, upper.begin(), ::toupper);
  // Capitals and braces are refused even though the same identifier in plain form has a record on
  // disk, so the text must match the canonical spelling.
  for (const std::string& bad : {upper, "{" + id + "}", std::string("../x"), std::string()})
    EXPECT_EQ(error_of(bad), "Invalid recording ID") << bad;

  fs::remove(dir() / (id + ".gif"));
  write(id + ".mp4", "the other format's file does not count");
  EXPECT_EQ(error_of(id), "Recording file no longer exists");
  fs::create_directory(dir() / (id + ".gif"));
  EXPECT_EQ(error_of(id), "Recording file no longer exists") << "a folder is not the media";

  // The record is read before the media is looked for.
  const std::string broken = new_id();
  write(broken + ".json", "{");
  EXPECT_TRUE(error_of(broken).starts_with("EOF while parsing")) << error_of(broken);
  // With neither record nor media the error is the one from opening the record.
  EXPECT_EQ(error_of(new_id()), "No such file or directory (os error 2)");
}

TEST_F(RecordingLibrary, TheListHoldsEveryLoadableRecordNewestFirst) {
  EXPECT_TRUE(listed_ids().empty()) << "an empty folder";
  // Written out of time order, so the order they were made in cannot pass for sorting.
  const std::string old = put(100), newest = put(300), tie_a = put(200), tie_b = put(200);
  const std::string zero = new_id();
  // Seven elements carry no createdAt, which counts as 0 and puts this record last.
  write(zero + ".json", R"(["a","b","c","mp4",1,2,3])");
  write(zero + ".mp4", "media");
  // The largest 64-bit value must sort first; taken as a signed number it would be -1 and sort
  // last.
  const std::string top = put(18446744073709551615u);
  // Never listed:
  const std::string gone = put(400);
  fs::remove(dir() / (gone + ".mp4"));
  std::string upper = new_id();
  std::ranges::transform(upper, upper.begin(), ::toupper);
  // The record and media are both complete here, but the file name is not a canonical identifier.
  put(500, "mp4", upper);
  const std::string caps = new_id();
  write(caps + ".JSON", "{}");
  write(new_id() + ".json.tmp", "{}");
  fs::create_directory(dir() / (new_id() + ".json"));
  write("notes.json", "{}");

  auto ids = listed_ids();
  // The six are top, newest, the two ties, old and zero; the entries made after top stay out.
  ASSERT_EQ(ids.size(), 6u);
  EXPECT_EQ(ids[0], top);
  EXPECT_EQ(ids[1], newest);
  // Equal times keep the order of the folder listing.
  std::vector<std::string> listing;
  // A directory has no fixed order, so the expected order of the ties is read from the folder
  // itself, which has not changed since the listing.
  for (const auto& e : fs::directory_iterator(dir())) listing.push_back(e.path().filename());
  const bool a_first =
      std::ranges::find(listing, tie_a + ".json") < std::ranges::find(listing, tie_b + ".json");
  EXPECT_EQ(ids[2], a_first ? tie_a : tie_b);
  EXPECT_EQ(ids[3], a_first ? tie_b : tie_a);
  EXPECT_EQ(ids[4], old);
  EXPECT_EQ(ids[5], zero);

  auto list = read_recordings(app);
  ASSERT_TRUE(list);
  // A number that passed through a double would come out rounded to 18446744073709551616.
  EXPECT_EQ(write_json(recording_to_json(list->front())["createdAt"]), "18446744073709551615");
}

TEST_F(RecordingLibrary, ManyRecordsAreAllListed) {
  // The times run from 0 to 149; a limit on the number of results or an early end of the walk
  // would lower the count.
  for (int i = 0; i < 150; ++i) put(uint64_t(i));
  EXPECT_EQ(listed_ids().size(), 150u);
}

TEST_F(RecordingLibrary, AnUnreadableRecordIsSkippedAndTheWalkGoesOn) {
  const std::string a = put(1), b = put(2);
  const std::string locked = put(3);
  fs::permissions(dir() / (locked + ".json"), fs::perms::none);
  write(new_id() + ".json", "{not json");
  auto ids = listed_ids();
  // Permissions do not stop root, for whom the locked record loads as a third entry. Other users
  // get b before a, since 2 is newer than 1.
  if (::geteuid() != 0)
    EXPECT_EQ(ids, (std::vector<std::string>{b, a}));
  else
    EXPECT_EQ(ids.size(), 3u) << "root reads any file";
}

// The page commands on finished recordings.
struct RecordingCommands : RecordingLibrary {
  // Unlike listed_ids(), this leaves out recordings that carry a .hidden marker.
  std::vector<std::string> recent_ids() { return ids_of(list_recent_recordings(app)); }
  // Payloads come in the order sent with repeats kept, so the tests can count how often a command
  // announced a change.
  std::vector<std::string> changed_payloads() const {
    std::vector<std::string> out;
    for (const auto& e : shell.sent_events())
      if (e.event == "recordings-changed") out.push_back(e.payload.get<std::string>());
    return out;
  }
  static std::string error(const Status& status) { return status ? "" : status.error(); }
};

TEST_F(RecordingCommands, BadIdentifiersAreRefusedByEveryCommand) {
  const std::string id = put(1);
  std::string upper = id;
  std::ranges::transform(upper, upper.begin(), ::toupper);
  std::string bare = id;
  std::erase(bare, '-');
  // These are spellings of a real identifier that a lenient UUID parser would accept; here just
  // the lower-case hyphenated form passes.
  for (const std::string& bad : {upper, "{" + id + "}", "urn:uuid:" + id, bare}) {
    EXPECT_EQ(error(remove_recent_recording(app, bad)), "Invalid recording ID") << bad;
    EXPECT_EQ(error(delete_recording(app, bad)), "Invalid recording ID") << bad;
    EXPECT_EQ(error(copy_recording_path(app, bad)), "Invalid recording ID") << bad;
  }
  EXPECT_EQ(error(delete_recording(app, "00000000-0000-0000-0000-000000000000")),
            "No such file or directory (os error 2)")
      << "the nil id passes the check";
  EXPECT_TRUE(shell.sent_events().empty());
}

TEST_F(RecordingCommands, HidingLeavesTheFullListAndRepeats) {
  EXPECT_TRUE(recent_ids().empty());
  EXPECT_TRUE(fs::is_directory(dir())) << "listing makes the folder";
  const std::string a = put(1), b = put(2);
  ASSERT_EQ(error(remove_recent_recording(app, a)), "");
  // Hiding twice is no error, and it sends the event again although the marker is already there.
  ASSERT_EQ(error(remove_recent_recording(app, a)), "");
  EXPECT_EQ(recent_ids(), (std::vector<std::string>{b}));
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{b, a}));
  EXPECT_EQ(changed_payloads(), (std::vector<std::string>{a, a}));
  fs::create_directory(dir() / (b + ".hidden"));
  EXPECT_TRUE(recent_ids().empty()) << "a folder as the marker hides too";

  const std::string c = put(3);
  // The marker is made before the event is sent, so a failing event is reported while the hiding
  // stands.
  shell.inject_failure("emit", "no windows");
  EXPECT_EQ(error(remove_recent_recording(app, c)), "no windows");
  EXPECT_TRUE(fs::exists(dir() / (c + ".hidden"))) << "the marker stays";
}

TEST_F(RecordingCommands, DeletingRemovesOnlyTheRecordsOwnFiles) {
  const std::string id = put(5, "gif");
  write(id + ".png", "thumb");
  write(id + ".mp4", "other format");
  write(id + ".json.tmp", "{}");
  // Hiding first gives the delete a marker file to remove as well.
  ASSERT_EQ(error(remove_recent_recording(app, id)), "");
  // Making it the last recording lets the test see that a delete also clears that slot.
  ASSERT_TRUE(state.recording.set_last(load_recording(app, id).value()));

  ASSERT_EQ(error(delete_recording(app, id)), "");
  for (const char* gone : {".gif", ".png", ".json", ".hidden"})
    EXPECT_FALSE(fs::exists(dir() / (id + gone))) << gone;
  for (const char* kept : {".mp4", ".json.tmp"})
    EXPECT_TRUE(fs::exists(dir() / (id + kept))) << kept;
  EXPECT_FALSE(state.recording.last().value().has_value());
  EXPECT_EQ(changed_payloads(), (std::vector<std::string>{id, id}));

  // No thumbnail, no marker, another last recording, a failing event: still done.
  const std::string bare = put(6), other = put(7);
  ASSERT_TRUE(state.recording.set_last(load_recording(app, other).value()));
  // A delete swallows this failure, whereas hiding a recording returns it.
  shell.inject_failure("emit", "no windows");
  EXPECT_EQ(error(delete_recording(app, bare)), "");
  EXPECT_FALSE(fs::exists(dir() / (bare + ".json")));
  // The last recording is cleared only when its id is the deleted one.
  EXPECT_EQ(state.recording.last().value()->id, other);
}

TEST_F(RecordingCommands, TheRecordingInProgressIsNotDeleted) {
  const std::string id = put(1);
  auto session_of = [](const std::string& of) {
    RecordingSession session;
    session.id = of;
    return session;
  };
  ASSERT_TRUE(
      state.recording.with_session([&](auto& session) { session.emplace(session_of(id)); }));
  EXPECT_EQ(error(delete_recording(app, id)), "Stop the recording before deleting it");
  EXPECT_TRUE(fs::exists(dir() / (id + ".mp4")));
  EXPECT_TRUE(shell.sent_events().empty());

  // Still being made: no record yet, so the read fails first.
  const std::string running = new_id();
  ASSERT_TRUE(
      state.recording.with_session([&](auto& session) { session.emplace(session_of(running)); }));
  EXPECT_EQ(error(delete_recording(app, running)), "No such file or directory (os error 2)");

  // The session now belongs to another id, so the delete would go through if the lock were
  // readable. A poisoned lock has to stop it before a file is touched.
  state_lock(state, "recording_session").poison_for_test();
  EXPECT_EQ(error(delete_recording(app, id)), kPoisonedLock);
  EXPECT_TRUE(fs::exists(dir() / (id + ".mp4")));
}

TEST_F(RecordingCommands, AVanishedMediaFileHidesTheRecordingFromEveryCommand) {
  const std::string id = put(1);
  fs::remove(dir() / (id + ".mp4"));
  EXPECT_TRUE(recent_ids().empty());
  EXPECT_TRUE(listed_ids().empty());
  for (auto* command : {&remove_recent_recording, &delete_recording, &copy_recording_path})
    EXPECT_EQ(error(command(app, id)), "Recording file no longer exists");
  EXPECT_TRUE(fs::exists(dir() / (id + ".json"))) << "left for the start-up cleanup";
}

TEST_F(RecordingCommands, CopyingThePathPutsTheMediaFileOnTheClipboard) {
  const std::string id = put(1, "gif");
  ASSERT_EQ(error(copy_recording_path(app, id)), "");
  // The path is worked out from the folder; the stored /elsewhere/x.mp4 does not appear.
  EXPECT_EQ(shell.clipboard_content().text, (dir() / (id + ".gif")).string());
  EXPECT_TRUE(shell.sent_events().empty());
  shell.inject_failure("clipboard", "clipboard is gone");
  EXPECT_EQ(error(copy_recording_path(app, id)), "clipboard is gone");
}

}  // namespace
}  // namespace bm
