/*
 * Checks the storage report and permanent deletion, which both depend on which project uses which
 * capture. The report tests fill the library with files of known length and compare the sums,
 * including entries that must be skipped or removed. The deletion tests look at what is refused,
 * what disappears, what stays behind links, and which events follow. Damaged projects get a table
 * of their own, run through report and deletion alike, because one bad file must not block work on
 * other captures.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "storage/library_fixture.hpp"
#include "storage/usage.hpp"

namespace bm::testing {
namespace {

using UsageTest = LibraryTest;

TEST_F(UsageTest, AnEmptyLibraryReportsZerosAndMakesItsFolders) {
  auto usage = compute_storage_usage(app);
  ASSERT_TRUE(usage) << usage.error();
  // Compared as text, so the names and the order of the keys are checked along with the zeros.
  EXPECT_EQ(write_json(Json(*usage)), write_json(Json{{"captures", Json::array()},
                                                      {"captureBytes", 0},
                                                      {"projectBytes", 0},
                                                      {"assetBytes", 0},
                                                      {"recordingBytes", 0},
                                                      {"recordingCount", 0},
                                                      {"totalBytes", 0},
                                                      {"folder", path_text(captures())}}));
  EXPECT_TRUE(fs::is_directory(captures()));
  EXPECT_TRUE(fs::is_directory(projects()));
}

TEST_F(UsageTest, ImagesACrashLeftWithoutARecordAreRemovedNotCounted) {
  const std::string kept = put_capture(10);
  // Images under a canonical id with no record beside them, as after a crash between the writes.
  const std::string orphan = new_id();
  write(captures() / (orphan + ".png"), "half a capture");
  write(captures() / (orphan + "-preview.png"), "preview");
  // Not named like a capture, so it is none of the library's business to remove it; it stays and
  // its 8 bytes are counted.
  write(captures() / "holiday.png", "not ours");
  // A link to nothing under a capture's name must not make the report fail.
  fs::create_symlink(home.root() / "nowhere.png", captures() / (new_id() + ".png"));

  auto usage = run(storage_usage(app));
  ASSERT_TRUE(usage) << usage.error();
  ASSERT_EQ(usage->captures.size(), 1u);
  EXPECT_FALSE(fs::exists(captures() / (orphan + ".png")));
  EXPECT_FALSE(fs::exists(captures() / (orphan + "-preview.png")));
  EXPECT_TRUE(fs::exists(captures() / (kept + ".png")));
  EXPECT_TRUE(fs::exists(captures() / "holiday.png"));
  EXPECT_EQ(usage->capture_bytes, usage->captures[0].bytes + 8);  // + holiday.png

  // Poisoned only after the first report. storage_usage works under the library lock and has to
  // pass its error on.
  state_lock(state, "library_lock").poison_for_test();
  EXPECT_EQ(run(storage_usage(app)).error(), kPoisonedLock);
}

TEST_F(UsageTest, CountsEveryRegularFileButListsOnlyReadableRecords) {
  const std::string a = put_capture(10);
  const std::string b = put_capture(20);
  write(captures() / (b + ".hidden"), "");
  fs::remove(captures() / (a + ".png"));               // image removed by hand
  write(captures() / (new_id() + ".json"), "broken");  // 6 bytes, not listed
  write(captures() / "notes.json", "1234");
  // The report does not go down into subfolders, so the file inside adds nothing, and neither does
  // the link made after it.
  fs::create_directory(captures() / "sub");
  write(captures() / "sub" / "inside.png", "ignored");
  fs::create_symlink(captures() / "notes.json", captures() / "link.png");
  write(library() / "assets" / "x.png", "12345");
  // The finished record and its temporary file both count as bytes, 2 + 3 = 5, but only the name
  // ending in .json counts as a recording.
  write(library() / "recordings" / (new_id() + ".json"), "12");
  write(library() / "recordings" / (new_id() + ".json.tmp"), "123");
  fs::create_directories(library() / "recordings" / "folder.json");

  auto usage = compute_storage_usage(app);
  ASSERT_TRUE(usage) << usage.error();
  ASSERT_EQ(usage->captures.size(), 2u);
  EXPECT_EQ(usage->captures[0].record.id, b);  // newest first
  EXPECT_TRUE(usage->captures[0].hidden);
  const uint64_t record_size = fs::file_size(captures() / (a + ".json"));
  EXPECT_EQ(usage->captures[1].bytes, 7 + record_size);  // preview + record
  // In order: the image of b, the two previews, the two records, "broken" and "1234". The marker
  // is empty, and the image of a is gone. Files that cannot be listed as captures still take up
  // space and are counted.
  const uint64_t capture_bytes =
      9 + 7 + 7 + record_size + fs::file_size(captures() / (b + ".json")) + 6 + 4;
  EXPECT_EQ(usage->capture_bytes, capture_bytes);
  EXPECT_EQ(usage->asset_bytes, 5u);
  EXPECT_EQ(usage->recording_bytes, 5u);
  EXPECT_EQ(usage->recording_count, 2u);  // the record and the folder named .json
  // The other 10 bytes are 5 of assets and 5 of recordings; there are no projects here.
  EXPECT_EQ(usage->total_bytes, capture_bytes + 10);
}

TEST_F(UsageTest, ProjectReferencesDecideHasProjectReferencedByAndDeletion) {
  const std::string shot = put_capture(1);
  const std::string p1 = put_capture(2);
  const std::string p2 = put_capture(3);
  // A capture's own project gives it has_project but is no reference. The project of p1 uses the
  // shot as its source, that of p2 as an image, twice, and is still named once.
  put_project(shot, shot);
  put_project(p1, shot);
  put_project(p2, p1, {shot, shot});
  // Neither a temporary file nor an upper-case extension is a project.
  write(projects() / (shot + "." + new_id() + ".tmp"), "broken");
  write(projects() / (new_id() + ".JSON"), "broken");
  auto usage = compute_storage_usage(app);
  ASSERT_TRUE(usage) << usage.error();
  // The list runs from newest to oldest, so the shot with time 1 is at the end.
  const auto& item = usage->captures.back();
  ASSERT_EQ(item.record.id, shot);
  EXPECT_TRUE(item.has_project);
  std::vector<std::string> others = item.referenced_by;
  // The order of the referencing projects is not part of the contract, so both sides are sorted by
  // id.
  std::sort(others.begin(), others.end());
  std::vector<std::string> want{p1, p2};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(others, want);

  auto refused = run(delete_capture_permanently(app, shot));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Capture is used by 2 editable project(s)");
  // The refusal comes before the first removal: image and project are untouched and no event is
  // sent.
  EXPECT_TRUE(fs::exists(captures() / (shot + ".png")));
  EXPECT_TRUE(fs::exists(projects() / (shot + ".json")));
  EXPECT_TRUE(events().empty());
}

// What a project's name may hold instead of a project of this version.
struct DamagedProject {
  const char* name;
  // Puts the damage at the project's path, which must still be free. The second path is a folder
  // outside the library for the targets of links.
  std::function<void(const fs::path& file, const fs::path& elsewhere)> make;
};

std::vector<DamagedProject> damaged_projects(const std::string& valid_text) {
  auto text = [](std::string content) {
    // The content is captured by value, because the function runs long after this helper's
    // argument is gone.
    return [content](const fs::path& file, const fs::path&) { AppWorld::write(file, content); };
  };
  return {
      {"garbage", text("\x01\xffnot json")},
      {"empty", text("")},
      {"truncated", text(valid_text.substr(0, valid_text.size() / 2))},
      {"an empty object", text("{}")},
      // What a newer version leaves behind after an update is rolled back.
      {"a newer version", text(R"({"version":2,"sourceId":"x","annotations":[]})")},
      {"a link to a project elsewhere",
       [valid_text](const fs::path& file, const fs::path& elsewhere) {
         AppWorld::write(elsewhere / "project.json", valid_text);
         fs::create_symlink(elsewhere / "project.json", file);
       }},
      {"a dangling link",
       [](const fs::path& file, const fs::path& elsewhere) {
         fs::create_symlink(elsewhere / "gone.json", file);
       }},
      {"a folder", [](const fs::path& file, const fs::path&) { fs::create_directories(file); }},
      {"a FIFO",
       [](const fs::path& file, const fs::path&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
  };
}

TEST_F(UsageTest, ADamagedProjectStopsNoWorkOnOtherCapturesNorTheDeletionOfItsOwn) {
  const fs::path elsewhere = home.root() / "elsewhere";
  // Taken from a project the fixture wrote, so the truncated and linked cases start from text that
  // is valid in itself.
  std::string valid_text;
  {
    const std::string id = put_capture(1);
    put_project(id, id);
    valid_text = read(projects() / (id + ".json"));
  }
  for (const auto& damage : damaged_projects(valid_text)) {
    SCOPED_TRACE(damage.name);
    // Each kind of damage starts from empty folders, so neither captures nor a link target of the
    // previous round can affect it.
    fs::remove_all(captures());
    fs::remove_all(projects());
    fs::remove_all(elsewhere);
    fs::create_directories(projects());
    fs::create_directories(elsewhere);
    const std::string owner = put_capture(1);
    const std::string used = put_capture(2);
    const std::string user = put_capture(3);
    const std::string other = put_capture(4);
    // Four captures with separate roles: owner has the damaged project, user a good one that shows
    // used, and other has none.
    put_project(user, user, {used});
    damage.make(projects() / (owner + ".json"), elsewhere);

    auto usage = run(storage_usage(app));
    ASSERT_TRUE(usage) << usage.error();
    ASSERT_EQ(usage->captures.size(), 4u);
    for (const auto& item : usage->captures) {
      if (item.record.id == owner) {
        // An entry at the project's name is enough, even if it cannot be read as a project.
        EXPECT_TRUE(item.has_project);
      }
      if (item.record.id == used) {
        EXPECT_EQ(item.referenced_by, std::vector<std::string>{user});
      }
    }
    // The good project still protects what it uses: damage elsewhere must not make its references
    // vanish and allow the deletion.
    EXPECT_EQ(run(delete_capture_permanently(app, used)).error(),
              "Capture is used by 1 editable project(s)");

    ASSERT_TRUE(run(delete_capture_permanently(app, other)));
    EXPECT_FALSE(fs::exists(captures() / (other + ".json")));
    ASSERT_TRUE(run(delete_capture_permanently(app, owner)));
    EXPECT_FALSE(fs::exists(captures() / (owner + ".json")));
    EXPECT_FALSE(fs::exists(captures() / (owner + ".png")));
    // fs::exists follows links and would call a dangling one gone even if it were still there, so
    // the entry itself is looked up.
    EXPECT_FALSE(storage_fs::entry_exists(projects() / (owner + ".json")));
    // Only the case with a link to a real project makes this file. Deleting the link must leave it
    // as it was.
    if (fs::exists(elsewhere / "project.json")) {
      EXPECT_EQ(read(elsewhere / "project.json"), valid_text) << "a link's target is left";
    }
  }
}

TEST_F(UsageTest, AFolderWithContentInAProjectsPlaceStaysAndTheCaptureStillGoes) {
  const std::string id = put_capture(1);
  // The project's name is here a folder with a file in it. Deletion may neither clear it out nor
  // give up on the capture because of it.
  write(projects() / (id + ".json") / "kept.txt", "not ours");
  ASSERT_TRUE(run(delete_capture_permanently(app, id)));
  EXPECT_TRUE(names(captures()).empty());
  EXPECT_EQ(read(projects() / (id + ".json") / "kept.txt"), "not ours");
}

TEST_F(UsageTest, AFileInPlaceOfAFolderFailsTheReport) {
  // Opening a regular file as a folder fails. The report passes that on rather than showing zero
  // bytes for assets.
  write(library() / "assets", "not a folder");
  auto usage = compute_storage_usage(app);
  ASSERT_FALSE(usage);
  EXPECT_NE(usage.error().find("(os error 20)"), std::string::npos) << usage.error();  // ENOTDIR
}

TEST_F(UsageTest, DeletionRemovesEverythingRecordLastThenTellsThePages) {
  const std::string id = put_capture(1);
  // With marker, project, window, open preview and selection all set, the checks below cover each
  // trace a capture can leave in this test.
  write(captures() / (id + ".hidden"), "");
  put_project(id, id);
  ASSERT_TRUE(shell.create(shell::WindowOptions{
      .label = "capture-" + id, .title = {}, .min_width = {}, .min_height = {}, .x = {}, .y = {}}));
  ASSERT_TRUE(state.previews.with_open([&](auto& ids) { ids = {id}; }));
  ASSERT_TRUE(state.library.select_capture(id));

  ASSERT_TRUE(run(delete_capture_permanently(app, id)));
  EXPECT_TRUE(names(captures()).empty());
  EXPECT_TRUE(names(projects()).empty());
  EXPECT_FALSE(shell.exists("capture-" + id));
  EXPECT_EQ(state.library.selected_capture().value(), std::nullopt);
  const auto sent = events();
  ASSERT_EQ(sent.size(), 2u);
  // The order matters here: first the general change, then the deletion with the id of the
  // capture.
  EXPECT_EQ(sent[0].event, "captures-changed");
  EXPECT_EQ(sent[1].event, "capture-deleted");
  EXPECT_EQ(sent[1].payload, Json(id));
}

TEST_F(UsageTest, DeletionOfLinkedFilesRemovesTheLinksAndNeverWhatTheyName) {
  // Every file of the capture is a link to a file elsewhere.
  const std::string id = put_capture(1);
  put_project(id, id);
  write(captures() / (id + ".hidden"), "");
  const fs::path elsewhere = home.root() / "elsewhere";
  std::vector<fs::path> targets;
  for (const fs::path& file :
       {captures() / (id + ".json"), captures() / (id + ".png"), captures() / (id + "-preview.png"),
        captures() / (id + ".hidden"), projects() / (id + ".json")}) {
    // The folder's name is kept in the target, since the record and the project are both called
    // id.json and would otherwise overwrite each other.
    const fs::path target = elsewhere / file.parent_path().filename() / file.filename();
    fs::create_directories(target.parent_path());
    // The file moves away first and the link then takes its old name, so the library sees all five
    // entries where it expects them.
    fs::rename(file, target);
    fs::create_symlink(target, file);
    targets.push_back(target);
  }
  std::vector<std::string> before;
  // Read before the deletion, to compare with what the targets hold afterwards.
  for (const fs::path& target : targets) before.push_back(read(target));

  // And one whose image is a hard link to a file elsewhere.
  const std::string hard = put_capture(2);
  fs::rename(captures() / (hard + ".png"), elsewhere / "hard.png");
  // Both names now share one file. Removing the library's name must not change the content, as
  // emptying the file before removal would.
  fs::create_hard_link(elsewhere / "hard.png", captures() / (hard + ".png"));

  ASSERT_TRUE(run(delete_capture_permanently(app, id)));
  ASSERT_TRUE(run(delete_capture_permanently(app, hard)));
  EXPECT_TRUE(names(captures()).empty());
  EXPECT_TRUE(names(projects()).empty());
  for (size_t i = 0; i < targets.size(); ++i) EXPECT_EQ(read(targets[i]), before[i]) << targets[i];
  EXPECT_EQ(read(elsewhere / "hard.png"), "png-bytes");
  // Two deletions with two events each.
  ASSERT_EQ(events().size(), 4u);
}

TEST_F(UsageTest, DeletionSkipsFilesAlreadyGone) {
  const std::string id = put_capture(1);
  fs::remove(captures() / (id + "-preview.png"));
  // Calls the file removal directly. The missing preview counts as already deleted, and the
  // remaining files must still go.
  EXPECT_TRUE(delete_capture_files(app, id));
  EXPECT_TRUE(names(captures()).empty());
}

TEST_F(UsageTest, DeletionRefusesANonCanonicalIdAndAPoisonedLock) {
  std::string id = put_capture(1);
  std::string upper = id;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // Tried while the lock still works, so this error can only come from the check of the id.
  EXPECT_EQ(run(delete_capture_permanently(app, upper)).error(), "Invalid capture ID");
  state_lock(state, "library_lock").poison_for_test();
  EXPECT_EQ(run(delete_capture_permanently(app, id)).error(), kPoisonedLock);
  // Image, preview and record are all still there: without the lock nothing is removed or
  // announced.
  EXPECT_EQ(names(captures()).size(), 3u);
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace bm::testing
