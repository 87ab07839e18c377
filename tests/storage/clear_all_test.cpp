/*
 * Tests the two operations that delete from the library: remove_all_storage, which clears
 * everything the library owns, and apply_retention, which removes captures older than a cutoff
 * unless something still uses them. Each test lays out files and state through the LibraryTest
 * fixture, runs the operation to its end with run(), and compares the names left on disk, the
 * state and the events sent. The retention tests also fix the clock, so that the cutoff is an
 * exact number.
 */
#include <sys/stat.h>

#include <functional>

#include "storage/clear_all.hpp"
#include "storage/library_fixture.hpp"
#include "storage/retention.hpp"

namespace bm::testing {
namespace {

using ClearAllTest = LibraryTest;

TEST_F(ClearAllTest, RefusalsTouchNothing) {
  const std::string id = put_capture(1);
  // The refusals are provoked one after another on the same library, and a single check at the end
  // shows that none of them deleted or sent anything.
  state.capture.busy = true;
  EXPECT_EQ(run(remove_all_storage(app)).error(), "Finish the current capture first");
  EXPECT_TRUE(state.capture.busy);  // it belongs to the capture that set it
  state.capture.busy = false;

  // Pending options are enough to count as a recording; none has to be running.
  ASSERT_TRUE(state.recording.set_pending_options(Options{}));
  EXPECT_EQ(run(remove_all_storage(app)).error(), "Stop or cancel the recording first");
  // The recording options are still pending, yet the answer is now about scrolling, so that check
  // comes before the one for recordings.
  resources.neighbours.scrolling_capture_active = [](const App&) { return true; };
  EXPECT_EQ(run(remove_all_storage(app)).error(), "Finish or cancel the scrolling capture first");
  EXPECT_FALSE(state.capture.busy);
  // One capture is three files: image, preview and record.
  EXPECT_EQ(names(captures()).size(), 3u);
  EXPECT_TRUE(events().empty());
}

TEST_F(ClearAllTest, DeletesOnlyTheLibrarysOwnNames) {
  const std::string id = new_id(), other = new_id();
  const std::vector<std::string> go_captures = {id + ".png", id + "-preview.png", id + ".json",
                                                id + ".hidden"};
  // A temporary project file carries two ids, the project's and one of its own. "id.tmp" and
  // "id.backup.tmp" in the list below do not fit that pattern and stay.
  const std::vector<std::string> go_projects = {id + ".json", id + "." + other + ".tmp"};
  const std::vector<std::string> go_recordings = {id + ".mp4",  id + ".gif",      id + ".png",
                                                  id + ".json", id + ".json.tmp", id + ".hidden"};
  std::string upper = id;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // Near misses: another case in the extension or the id, a foreign extension, a prefix. A match
  // has to cover the whole name, not just contain an id.
  const std::vector<std::string> stay = {"readme.txt",     id + ".PNG",        upper + ".png",
                                         id + ".tmp",      id + ".backup.tmp", id + ".webp",
                                         "x" + id + ".png"};
  // Every file to be deleted holds five bytes, so the byte total below follows from the file
  // count.
  for (const auto& n : go_captures) write(captures() / n, "12345");
  for (const auto& n : go_projects) write(projects() / n, "12345");
  for (const auto& n : go_recordings) write(library() / "recordings" / n, "12345");
  write(library() / "assets" / (id + ".png"), "12345");
  for (const auto& folder : {"captures", "projects", "assets", "recordings"})
    for (const auto& n : stay) write(library() / folder / n, "keep");
  fs::create_directories(captures() / (other + ".png"));  // a folder with a library name
  // A perfect library name one level deeper: clearing does not go down into subfolders.
  write(captures() / "sub" / (id + ".png"), "keep");
  // The link has a library name too but is not a regular file, so it stays, and it is not counted.
  fs::create_symlink(library() / "assets" / "readme.txt", captures() / (other + ".json"));

  auto result = run(remove_all_storage(app));
  ASSERT_TRUE(result) << result.error();
  // 4 captures, 2 projects, 6 recordings and 1 asset make 13 files and 65 bytes.
  const uint32_t files =
      static_cast<uint32_t>(go_captures.size() + go_projects.size() + go_recordings.size() + 1);
  EXPECT_EQ(*result, (ClearStorageResult{files, uint64_t{files} * 5}));
  std::vector<std::string> kept = stay;
  std::sort(kept.begin(), kept.end());
  for (const auto& folder : {"projects", "assets", "recordings"})
    EXPECT_EQ(names(library() / folder), kept) << folder;
  // Seven names that stay and three more entries make 10.
  EXPECT_EQ(names(captures()).size(), stay.size() + 3);  // + the folder, "sub" and the link
  EXPECT_EQ(read(captures() / "sub" / (id + ".png")), "keep");
}

TEST_F(ClearAllTest, ARedirectedFolderRefusesBeforeAnythingIsDeleted) {
  const std::string id = put_capture(1);
  const fs::path elsewhere = home.root() / "elsewhere";
  write(elsewhere / (new_id() + ".json"), "{}");
  struct Case {
    std::string folder;
    std::function<void(const fs::path&)> make;
  };
  // A link is refused wherever it leads, outside the library or to another of its folders, and so
  // is a plain file in a folder's place.
  const Case cases[] = {
      {"projects", [&](const fs::path& p) { fs::create_directory_symlink(elsewhere, p); }},
      {"assets",
       [&](const fs::path& p) { fs::create_directory_symlink(library() / "captures", p); }},
      {"recordings", [&](const fs::path& p) { write(p, "a file"); }},
  };
  for (const Case& c : cases) {
    const fs::path path = library() / c.folder;
    // The real folder has to go first, because a link cannot be created over an existing name.
    fs::remove_all(path);
    c.make(path);
    auto result = run(remove_all_storage(app));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Refusing to clear redirected " + c.folder + " directory");
    // The captures folder is in order in every case and still keeps its three files: all folders
    // are judged before the first deletion.
    EXPECT_EQ(names(captures()).size(), 3u);
    EXPECT_EQ(names(elsewhere).size(), 1u);
    EXPECT_FALSE(state.capture.busy);
    // Removes the link itself and not its target. The folder is then absent in the next rounds,
    // which is no reason for a refusal.
    fs::remove(path);
  }
  EXPECT_TRUE(events().empty());
}

TEST_F(ClearAllTest, AFileInAFoldersPlaceAtStartIsRefusedAsRedirected) {
  // The folders are made at start-up; a file already there stops that, and
  // clear-all still judges the folder by its own rule.
  for (const std::string folder : {"captures", "recordings"}) {
    fs::remove_all(library());
    const fs::path project = projects() / (new_id() + ".json");
    write(project, "{}");
    write(library() / folder, "a file");
    // The library is opened again over the obstacle, and whatever that gives is kept for clear-all
    // to work with.
    resources.library = open_library(library());
    auto result = run(remove_all_storage(app));
    ASSERT_FALSE(result) << folder;
    EXPECT_EQ(result.error(), "Refusing to clear redirected " + folder + " directory");
    // The project lies in a sound folder and survives, so the refusal again comes before any
    // deletion.
    EXPECT_TRUE(fs::exists(project)) << folder;
    EXPECT_EQ(read(library() / folder), "a file");
  }
  EXPECT_TRUE(events().empty());
}

TEST_F(ClearAllTest, ALinkedLibraryRootIsClearedThroughItsRealPath) {
  // The root itself may be a link: its folders must lie directly in its real path.
  const fs::path real = home.root() / "real-root";
  fs::create_directories(real / "captures");
  fs::remove_all(library());
  fs::create_directory_symlink(real, library());
  // The root has been replaced by a link, so the library opened by the fixture no longer matches
  // it.
  resources.library = open_library(library());
  write(real / "captures" / (new_id() + ".png"), "x");
  auto result = run(remove_all_storage(app));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->removed_files, 1u);
}

TEST_F(ClearAllTest, ResetsStateClosesPreviewsAndSendsThreeEventsInOrder) {
  // Two windows, one with a preview's label and one without: only the first may be closed.
  ASSERT_TRUE(shell.create(shell::WindowOptions{
      .label = "capture-x", .title = {}, .min_width = {}, .min_height = {}, .x = {}, .y = {}}));
  ASSERT_TRUE(shell.create(shell::WindowOptions{
      .label = "main", .title = {}, .min_width = {}, .min_height = {}, .x = {}, .y = {}}));
  ASSERT_TRUE(state.library.select_capture("x"));
  ASSERT_TRUE(state.previews.with_open([](auto& ids) { ids = {"x"}; }));
  ASSERT_TRUE(state.capture.set_last_region(LastRegion{1, 2, 3, 4, 5}));
  ASSERT_TRUE(state.recording.set_last(RecordingResult{}));
  // With nothing on disk the call still succeeds with zero counts, and state, windows and events
  // are handled all the same.
  auto result = run(remove_all_storage(app));  // no library root yet
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, ClearStorageResult{});
  EXPECT_FALSE(shell.exists("capture-x"));
  EXPECT_TRUE(shell.exists("main"));
  EXPECT_EQ(state.library.selected_capture().value(), std::nullopt);
  EXPECT_TRUE((state.previews.open().value()).empty());
  EXPECT_EQ(state.capture.last_region().value(), std::nullopt);
  EXPECT_EQ(state.recording.last().value(), std::nullopt);
  const auto sent = events();
  ASSERT_EQ(sent.size(), 3u);
  // The order is part of the contract: the general event first, without a payload, then the two
  // change events with "all".
  EXPECT_EQ(sent[0].event, "storage-cleared");
  EXPECT_TRUE(sent[0].payload.is_null());
  EXPECT_EQ(sent[1].event, "captures-changed");
  EXPECT_EQ(sent[1].payload, Json("all"));
  EXPECT_EQ(sent[2].event, "recordings-changed");
  EXPECT_EQ(sent[2].payload, Json("all"));
  // The JSON names are camelCase, unlike the C++ members such as `removed_files`.
  EXPECT_EQ(write_json(Json(*result)), R"({"removedFiles":0,"removedBytes":0})");
}

TEST_F(ClearAllTest, AnUnsentEventFailsButTheDeletionStands) {
  put_capture(1);
  // The failure is set for sending, which comes after the files are gone. The caller gets the
  // error, but nothing is restored and the busy flag is released.
  shell.inject_failure("emit", "no pages");
  auto result = run(remove_all_storage(app));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "no pages");
  EXPECT_TRUE(names(captures()).empty());
  EXPECT_FALSE(state.capture.busy);
}

// Holds the clock at kNow and the period at one day, so captures can be dated to the millisecond
// on either side of kCutoff.
class RetentionFixture : public LibraryTest {
 protected:
  static constexpr int64_t kNow = 1'800'000'000'000;
  RetentionFixture() {
    set_clock_for_test([] { return kNow; });
    // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_TRUE(state.preferences.with([&](Preferences& p) { p.retention_days = 1; }));
  }
  static constexpr uint64_t kCutoff = kNow - kMsPerDay;
};

TEST_F(RetentionFixture, KeepsTheCutoffAndEverythingInUse) {
  // A capture dated exactly at the cutoff stays; one millisecond less is enough to be deleted.
  const std::string at_cutoff = put_capture(kCutoff);
  const std::string older = put_capture(kCutoff - 1);
  const std::string selected = put_capture(0);
  const std::string previewed = put_capture(0);
  const std::string referenced = put_capture(0);
  // Two ways for a project to keep a capture: `owning` has a project under its own id,
  // `referenced` is the source of a project with another id.
  const std::string owning = put_capture(0);
  put_project(owning, owning);
  put_project(new_id(), referenced);
  write(captures() / "notes.json", "{}");
  // An unreadable record must not stop the run, which still has to delete `older`.
  write(captures() / (new_id() + ".json"), "broken");
  ASSERT_TRUE(state.library.select_capture(selected));
  ASSERT_TRUE(state.previews.with_open([&](auto& ids) { ids = {previewed}; }));

  auto removed = run(apply_retention(app));
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, 1u);
  EXPECT_FALSE(fs::exists(captures() / (older + ".json")));
  EXPECT_FALSE(fs::exists(captures() / (older + ".png")));
  for (const auto& kept : {at_cutoff, selected, previewed, referenced, owning})
    EXPECT_TRUE(fs::exists(captures() / (kept + ".json"))) << kept;
  EXPECT_TRUE(fs::exists(captures() / "notes.json"));
  const auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].event, "captures-changed");
  EXPECT_EQ(sent[0].payload, Json("retention"));

  // events() still holds the one from the first run, so a count of 1 means that the second run
  // sent none.
  EXPECT_EQ(run(apply_retention(app)), 0u);
  EXPECT_EQ(events().size(), 1u);  // nothing deleted, nothing sent
}

TEST_F(RetentionFixture, PeriodRules) {
  put_capture(0);
  // No period means that nothing expires, while a period of 0 is an error and does not delete
  // everything.
  ASSERT_TRUE(state.preferences.with([&](Preferences& p) { p.retention_days = std::nullopt; }));
  EXPECT_EQ(run(apply_retention(app)), 0u);
  ASSERT_TRUE(state.preferences.with([&](Preferences& p) { p.retention_days = 0; }));
  EXPECT_EQ(run(apply_retention(app)).error(), "Retention period must be positive");
  // A span reaching back before 1970 gives cutoff 0: nothing is older.
  set_clock_for_test([] { return int64_t{kMsPerDay}; });
  // The clock stands one day after 1970, so going back 365 days would give day -364. The cutoff
  // stops at 0, and a capture dated 0 is not older than that.
  ASSERT_TRUE(state.preferences.with([&](Preferences& p) { p.retention_days = 365; }));
  EXPECT_EQ(run(apply_retention(app)), 0u);
  EXPECT_EQ(names(captures()).size(), 3u);
}

TEST_F(RetentionFixture, ADamagedProjectKeepsItsOwnCaptureAndStopsNoOther) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  // Ways for a project file to be unreadable: bad content, an unknown version, or no regular file
  // at all. The FIFO is the hardest, since a plain open for reading would wait for a writer and
  // hang the run.
  const Case cases[] = {
      {"garbage", [](const fs::path& file) { write(file, "{\"version\":"); }},
      {"a newer version",
       [](const fs::path& file) {
         write(file, R"({"version":2,"sourceId":"x","annotations":[]})");
       }},
      {"a dangling link",
       [this](const fs::path& file) { fs::create_symlink(home.root() / "gone.json", file); }},
      {"a folder", [](const fs::path& file) { fs::create_directories(file); }},
      {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from empty folders, so the count of one deletion below holds every time.
    fs::remove_all(captures());
    fs::remove_all(projects());
    fs::create_directories(projects());
    const std::string owner = put_capture(0);
    const std::string referenced = put_capture(0);
    const std::string old = put_capture(0);
    const std::string young = put_capture(kCutoff);
    // A readable project next to the damaged one; its third argument names a further capture,
    // which must stay protected.
    put_project(young, young, {referenced});
    // The content cannot be read, so the file name alone ties the project to `owner` and keeps
    // that capture.
    c.make(projects() / (owner + ".json"));

    auto removed = run(run_retention(app));
    ASSERT_TRUE(removed) << removed.error();
    // Only `old` goes: the damaged project neither fails the run nor keeps captures that have
    // nothing to do with it.
    EXPECT_EQ(*removed, 1u);
    EXPECT_FALSE(fs::exists(captures() / (old + ".json")));
    for (const auto& kept : {owner, referenced, young})
      EXPECT_TRUE(fs::exists(captures() / (kept + ".json"))) << kept;
  }
}

}  // namespace
}  // namespace bm::testing
