/*
 * Exercises loading, saving, encoding and scanning of projects against real captures and files in
 * a temporary library. A save takes JSON text, checks it and the images it names, and writes
 * compact text with sorted keys to a file named after the capture; loading reads that file back,
 * and the scan turns the folder into a map from identifier to the projects naming it. Refusals are
 * judged by their message and by what stays on disk. Where input breaks several rules, the
 * expected message fixes which check comes first. Each test makes its own captures before touching
 * projects.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "core/files.hpp"
#include "project_document/project_references.hpp"
#include "projects/project_fixture.hpp"
#include "projects/project_store.hpp"

namespace bm::testing {
namespace {

using LoadProject = ProjectTest;
using SaveProject = ProjectTest;
using ProjectScan = ProjectTest;

const std::string kNoSuchFile = os_error_text(ENOENT);

TEST_F(LoadProject, ACaptureWithoutProjectAnswersNullAndMakesTheFolder) {
  const auto shot = capture();
  // The folder must be absent beforehand, or the last check would not show that loading creates
  // it.
  ASSERT_FALSE(fs::exists(projects()));
  auto loaded = run(load_project(app, shot.id));
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_TRUE(loaded->is_null());
  EXPECT_TRUE(fs::is_directory(projects()));
}

TEST_F(LoadProject, RefusesWhatItCannotTrust) {
  const auto shot = capture();
  std::string upper = shot.id;
  for (char& c : upper) c = char(std::toupper(c));
  const std::string unknown = new_id();
  // With this file in place, the "no such file" answer must come from looking up the capture and
  // not from the project.
  write(projects() / (unknown + ".json"), write_json(document(unknown)));  // no capture record

  const std::string cut = R"({"version":1,)";
  std::string version2 = write_json(document(shot.id));
  // The replacement hits the first 1 in the text, so the version has to be written ahead of any
  // identifier containing that digit.
  version2.replace(version2.find("1"), 1, "2");
  // The annotation is a number where an object is expected, so the text parses and fails in
  // validation.
  const std::string bad = R"({"version":1,"sourceId":")" + shot.id + R"(","annotations":[1]})";
  // id, the project file written for it (when not empty), the message.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {upper, "", "Invalid capture ID"},       {unknown, "", kNoSuchFile},
      {shot.id, cut, parse_json(cut).error()}, {shot.id, version2, "Unsupported project version"},
      {shot.id, bad, "Invalid annotation"},
  };
  for (const auto& [id, file, message] : cases) {
    // Cases with an empty text leave the folder as it is. The others overwrite the same file in
    // turn, so each load sees its own text.
    if (!file.empty()) write(projects() / (id + ".json"), file);
    auto loaded = run(load_project(app, id));
    ASSERT_FALSE(loaded) << file;
    EXPECT_EQ(loaded.error(), message) << file;
  }
}

TEST_F(LoadProject, SixteenMebibytesIsTheLastAcceptedSize) {
  const auto shot = capture();
  const fs::path file = projects() / (shot.id + ".json");
  // The padding string fills the gap between the document's compact size and the limit, one byte
  // per x, so the file lands exactly on the limit.
  const Json largest = padded(document(shot.id), kMaxProjectBytes);
  write(file, write_json(largest));
  ASSERT_EQ(fs::file_size(file), kMaxProjectBytes);
  auto loaded = run(load_project(app, shot.id));
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, largest);
  auto refs = load_project_references(app);
  ASSERT_TRUE(refs) << refs.error();
  EXPECT_TRUE(refs->contains(shot.id));

  // One more byte of padding tips the file over the limit while the document is otherwise still
  // valid.
  write(file, write_json(padded(document(shot.id), kMaxProjectBytes + 1)));
  EXPECT_EQ(run(load_project(app, shot.id)).error(), "Project exceeds the 16 MB limit");
  // Too large to read, it names nothing, and stops no scan.
  refs = load_project_references(app);
  ASSERT_TRUE(refs) << refs.error();
  EXPECT_FALSE(refs->contains(shot.id));
}

TEST_F(LoadProject, ListsTheImagesAProjectAddsOnceEachAscendingAndNoneWithoutOne) {
  const auto shot = capture();
  auto none = run(list_project_images(app, shot.id));
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());

  const std::string later = "ffffffff-0000-4000-8000-000000000000";
  const std::string earlier = "00000001-0000-4000-8000-000000000000";
  // The source is no added image.
  write(projects() / (shot.id + ".json"), write_json(document(shot.id, {later, earlier, later})));
  auto listed = run(list_project_images(app, shot.id));
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, (std::vector<std::string>{earlier, later}));

  // A project that would not load lists nothing either, with the same words.
  write(projects() / (shot.id + ".json"), R"({"version":2})");
  // Comparing the two calls with each other keeps this check valid if the wording of the message
  // changes.
  EXPECT_EQ(run(list_project_images(app, shot.id)).error(),
            run(load_project(app, shot.id)).error());
}

TEST_F(SaveProject, StoresCompactJsonWithSortedKeysAndKeepsUnknownOnes) {
  const auto shot = capture();
  // Keys are added out of order at the top level and inside nested objects, including one within
  // an array, so sorting only the outer level would not pass.
  Json sent = Json::object();
  sent["version"] = 1;
  sent["sourceId"] = shot.id;
  sent["outputSize"] = {{"width", 10}, {"height", 2.5}};
  sent["crop"] = nullptr;
  sent["annotations"] = Json::array();
  sent["zz"] = {{"b", 1}, {"a", Json::array({Json{{"d", "\n"}, {"c", true}}})}};
  ASSERT_TRUE(run(save_project(app, shot.id, write_json(sent))));

  const std::string stored = read(projects() / (shot.id + ".json"));
  EXPECT_EQ(stored, R"({"annotations":[],"crop":null,"outputSize":{"height":2.5,"width":10},)"
                    R"("sourceId":")" +
                        shot.id + R"(","version":1,"zz":{"a":[{"c":true,"d":"\n"}],"b":1}})");
  auto loaded = run(load_project(app, shot.id));
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(write_json(*loaded), stored);
  EXPECT_TRUE(names(projects()) == std::vector<std::string>{shot.id + ".json"});  // no temp left
}

// A long list is written in slices at once; joined, it must hold every item
// in its order wherever the cuts fall: before or after a heavy item, or with
// one at the end that leaves the last slices empty.
TEST_F(SaveProject, ALongListOfAnnotationsIsStoredWholeAndInOrder) {
  const auto shot = capture();
  // Keys in no order, so each item is sorted on its way out too.
  auto item = [](size_t n, size_t points) {
    Json list = Json::array();
    std::string text;
    for (size_t k = 0; k < points; ++k) {
      list.push_back(Json{{"y", double(k) + 0.5}, {"x", double(n)}});
      text += (k ? "," : "") + std::string(R"({"x":)") + std::to_string(n) +
              ".0,\"y\":" + std::to_string(k) + ".5}";
    }
    Json value = {{"tool", "pen"},
                  {"id", "a" + std::to_string(n)},
                  {"points", list},
                  {"width", 2},
                  {"start", {{"y", 1}, {"x", 0}}},
                  {"end", {{"y", 1}, {"x", 0}}},
                  {"color", "#ff0000"},
                  {"fontSize", 0},
                  {"opacity", 1},
                  {"text", ""}};
    return std::pair{value, R"({"color":"#ff0000","end":{"x":0,"y":1},"fontSize":0,"id":"a)" +
                                std::to_string(n) + R"(","opacity":1,"points":[)" + text +
                                R"(],"start":{"x":0,"y":1},"text":"","tool":"pen","width":2})"};
  };
  struct Case {
    size_t count;
    size_t heavy;  // the item with many points; `count` for none
  };
  // The counts sit on both sides of 64 and well above it. A heavy index equal to the count, as in
  // 64 and 64, is never reached by the loop and so gives a list without a heavy item.
  for (const Case c :
       {Case{63, 0}, Case{64, 64}, Case{64, 0}, Case{200, 100}, Case{200, 199}, Case{500, 500}}) {
    Json items = Json::array();
    std::string expected;
    for (size_t n = 0; n < c.count; ++n) {
      // Light items get 0 to 6 points by position, so their sizes vary and empty point lists occur
      // as well.
      auto [value, text] = item(n, n == c.heavy ? 5000 : n % 7);
      items.push_back(std::move(value));
      expected += (n ? "," : "") + text;
    }
    auto encoded =
        encode_project(app, Json{{"version", 1}, {"sourceId", shot.id}, {"annotations", items}});
    ASSERT_TRUE(encoded) << encoded.error();
    EXPECT_EQ(*encoded, R"({"annotations":[)" + expected + R"(],"sourceId":")" + shot.id +
                            R"(","version":1})")
        << c.count << " items, heavy " << c.heavy;
  }
}

TEST_F(SaveProject, RefusalsWriteNothingAndKeepTheEarlierProject) {
  const auto shot = capture();
  const fs::path file = projects() / (shot.id + ".json");
  ASSERT_TRUE(run(save_project(app, shot.id, write_json(document(shot.id)))));
  // Snapshot of the good project, compared after each refusal to show that the file was left
  // untouched.
  const std::string earlier = read(file);

  // Two identifiers that are neither captures nor assets, in known order.
  const std::string lo = "00000000-0000-4000-8000-000000000001";
  const std::string hi = "ffffffff-ffff-4fff-bfff-ffffffffffff";
  const std::string gone = new_id();
  // capture id, project, message
  const std::string valid = write_json(document(shot.id));
  // capture id, project text, message
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"not-an-id", valid, "Invalid capture ID"},
      {gone, valid, kNoSuchFile},
      {shot.id, "[]", "Invalid project"},
      {shot.id, write_json(document(shot.id, {hi})), "Project image " + hi + " is missing"},
      {shot.id, write_json(document(shot.id, {hi, lo})), "Project image " + lo + " is missing"},
      {shot.id, write_json(document(gone)), "Project image " + gone + " is missing"},
      {shot.id, write_json(padded(document(shot.id), kMaxProjectBytes + 1)),
       "Project exceeds the 16 MB limit"},
      // A text that does not read says why, in the JSON reader's words.
      {shot.id, valid.substr(0, valid.size() - 1),
       "EOF while parsing an object at line 1 column " + std::to_string(valid.size() - 1)},
      {shot.id, "{\"version\":1,\n\"version\":1}", "duplicate field `version` at line 2 column 9"},
      {shot.id, valid + "x",
       "trailing characters at line 1 column " + std::to_string(valid.size() + 1)},
  };
  // The file count is checked as well as the content, so a leftover temporary file or a project
  // under another name would be noticed. The column numbers count from 1: a text cut by its last
  // brace ends at its own length, an added x sits one past the valid length, and the repeated
  // "version" with its quotes ends at column 9 of the second line.
  for (const auto& [id, project, message] : cases) {
    auto saved = run(save_project(app, id, project));
    ASSERT_FALSE(saved) << message;
    EXPECT_EQ(saved.error(), message);
    EXPECT_EQ(read(file), earlier) << message;
    EXPECT_EQ(names(projects()).size(), 1u) << message;
  }

  // Placed last because a poisoned lock makes even this valid save fail.
  state_lock(state, "library_lock").poison_for_test();
  EXPECT_EQ(run(save_project(app, shot.id, write_json(document(shot.id)))).error(), kPoisonedLock);
}

TEST_F(SaveProject, ASaveThatArrivedEarlierNeverOverwritesALaterOne) {
  const auto shot = capture();
  const auto other = capture();
  const fs::path file = projects() / (shot.id + ".json");
  // The output width marks which save is on disk, so reading it back tells which one won.
  auto version = [&](int n) {
    Json project = document(shot.id);
    project["outputSize"] = {{"width", n}, {"height", 1}};
    return project;
  };
  auto stored = [&] { return parse_json(read(file))->at("outputSize").at("width").get<int>(); };

  // arrival number, document, the width stored afterwards
  const std::vector<std::tuple<uint64_t, int, int>> cases = {
      {5, 5, 5}, {3, 3, 5},  // overtook nothing: dropped, the later one stays
      {5, 6, 6},             // the same message written again
      {0, 7, 7},             // no arrival number: written
      {8, 8, 8}, {2, 2, 8},
  };
  // The rows build on one another, because the file and the highest arrival number carry over.
  // After 5 is stored, arrival 3 is dropped and the width stays 5; a second 5 is not older, so it
  // writes 6.
  for (const auto& [sequence, width, after] : cases) {
    // A dropped save still reports success, so the stored width is what reveals it.
    ASSERT_TRUE(run(save_project(app, shot.id, write_json(version(width)), sequence))) << width;
    EXPECT_EQ(stored(), after) << width;
  }
  // Each capture keeps its own order.
  ASSERT_TRUE(run(save_project(app, other.id, write_json(document(other.id)), 1)));
  EXPECT_TRUE(fs::exists(projects() / (other.id + ".json")));
  // A refused save leaves the order as it was: an earlier one still writes.
  EXPECT_FALSE(run(save_project(app, shot.id, write_json(document(new_id())), 20)));
  ASSERT_TRUE(run(save_project(app, shot.id, write_json(version(9)), 9)));
  EXPECT_EQ(stored(), 9);
}

TEST_F(SaveProject, ARecordOrAnAssetFileMakesAnImagePresent) {
  const auto shot = capture();
  const auto hidden = capture();
  // The hidden marker leaves the record in place, so the capture still counts as present.
  write(captures() / (hidden.id + ".hidden"), "");
  const auto unreadable = capture();
  // Without its record the capture counts as missing, even though the image is still there.
  fs::remove(captures() / (unreadable.id + ".json"));  // its PNG stays
  const std::string asset = new_id();
  write(assets() / (asset + ".png"), "any bytes");
  const std::string folder_asset = new_id();
  // A folder with an asset's name must not pass for the asset, so testing that the path exists
  // would not be enough.
  fs::create_directories(assets() / (folder_asset + ".png"));

  EXPECT_TRUE(encode_project(app, document(shot.id, {hidden.id, asset})));
  EXPECT_EQ(encode_project(app, document(shot.id, {unreadable.id})).error(),
            "Project image " + unreadable.id + " is missing");
  EXPECT_EQ(encode_project(app, document(shot.id, {folder_asset})).error(),
            "Project image " + folder_asset + " is missing");
}

TEST_F(SaveProject, SixteenMebibytesOfCompactJsonIsTheLastAcceptedSize) {
  const auto shot = capture();
  const Json largest = padded(document(shot.id), kMaxProjectBytes);
  auto encoded = encode_project(app, largest);
  ASSERT_TRUE(encoded) << encoded.error();
  EXPECT_EQ(encoded->size(), kMaxProjectBytes);
  ASSERT_TRUE(run(save_project(app, shot.id, write_json(largest))));
  // The exact size also shows that nothing, such as a final line break, is added after the JSON.
  EXPECT_EQ(fs::file_size(projects() / (shot.id + ".json")), kMaxProjectBytes);
}

TEST_F(SaveProject, AnOversizedTextIsRefusedBeforeItIsRead) {
  const auto shot = capture();
  // Past the limit and no JSON at all: read, it would fail on its syntax.
  const std::string text = "[" + std::string(kMaxProjectBytes, '@');
  EXPECT_EQ(run(save_project(app, shot.id, text)).error(), "Project exceeds the 16 MB limit");
  // With a bad identifier and an oversized text together, the identifier is reported, so it is
  // checked before the size.
  EXPECT_EQ(run(save_project(app, "not-an-id", text)).error(), "Invalid capture ID");
  EXPECT_FALSE(fs::exists(projects() / (shot.id + ".json")));
}

TEST_F(ProjectScan, ListsEachProjectUnderEveryIdentifierItNames) {
  const std::string a = new_id(), b = new_id(), image = new_id();
  // The first project names the image twice but may appear only once in that image's list.
  put_project(a, a, {image, image});
  put_project(b, a, {image});
  // Names the scan must pass over, even though their content is broken.
  write(projects() / (a + "." + new_id() + ".tmp"), "{");
  write(projects() / (b + ".JSON"), "{");
  write(projects() / "notes.json", "{");
  write(projects() / (b.substr(1) + ".json"), "{");
  fs::create_directories(projects() / "folder");

  auto refs = load_project_references(app);
  ASSERT_TRUE(refs) << refs.error();
  // The two keys are a and the image. Project b is listed under both, but no document names b, so
  // it gets no key of its own.
  ASSERT_EQ(refs->size(), 2u);
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(refs->at(a)), sorted({a, b}));  // listing order is the folder's
  EXPECT_EQ(sorted(refs->at(image)), sorted({a, b}));
}

}  // namespace
}  // namespace bm::testing
