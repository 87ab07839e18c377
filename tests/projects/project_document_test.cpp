/*
 * Checks the rules for project documents and the text a project is stored as. Validation runs over
 * both forms of a document, the parsed tree and the index built from its text, and the two must
 * agree on the message or on the returned identifiers. The stored text taken from the index is
 * compared with a slower reference built here: parse the text to a tree, sort its members
 * recursively, then write it. Most cases start from one small valid document and change a detail,
 * so the expected message can be traced to that change.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "../../bench/projects/large_project.hpp"
#include "project_document/project_document.hpp"

namespace bm {
namespace {

const std::string kA = "00000000-0000-4000-8000-000000000001";
const std::string kB = "00000000-0000-4000-8000-000000000002";

Json annotation(std::string tool = "arrow") {
  return Json{{"id", "a1"},
              {"tool", tool},
              {"start", {{"x", 0}, {"y", 0}}},
              {"end", {{"x", 5}, {"y", 5}}},
              {"points", Json::array()},
              {"color", "#f00"},
              {"width", 2},
              {"fontSize", 12},
              {"opacity", 1},
              {"text", ""}};
}

// The source is kB while the image tests add kA, the smaller one, so a result in document order
// would differ from the sorted one.
Json document() {
  return Json{{"version", 1}, {"sourceId", kB}, {"annotations", Json::array({annotation()})}};
}

TEST(ValidateProject, FirstFailingRuleDecides) {
  using Edit = std::function<void(Json&)>;
  auto a0 = [](Json& d) -> Json& { return d["annotations"][0]; };
  const std::pair<Edit, std::string> cases[] = {
      {[](Json& d) { d = Json::array(); }, "Invalid project"},
      {[](Json& d) { d["version"] = 1.0; }, "Unsupported project version"},
      {[](Json& d) { d.erase("version"); }, "Unsupported project version"},
      {[](Json& d) { d["sourceId"] = 5; }, "Missing source ID"},
      {[](Json& d) { d["sourceId"] = "00000000-0000-4000-8000-00000000000A"; },
       "Invalid source ID"},
      {[](Json& d) {
         d["annotations"] = Json::array();
         // The loop pushes 20001 items, one past the limit. Each is a bare number and no valid
         // annotation, so the expected message also shows that the count is tested before the
         // items are.
         for (int i = 0; i <= 20000; ++i) d["annotations"].push_back(1);
       },
       "Too many annotations"},
      {[&](Json& d) {
         // With both members gone the start is the one reported, which fixes the order of the two
         // checks.
         a0(d).erase("start");
         a0(d).erase("color");
       },
       "Missing annotation start"},
      {[&](Json& d) { a0(d)["id"] = std::string(129, 'x'); }, "Invalid annotation ID"},
      {[&](Json& d) { a0(d)["tool"] = "Arrow"; }, "Unsupported annotation tool"},
      {[&](Json& d) { a0(d)["tool"] = 3; }, "Invalid annotation tool"},
      {[&](Json& d) { a0(d)["color"] = "a\tb"; }, "Invalid annotation color"},
      {[&](Json& d) { a0(d)["color"] = "a\xC2\x85"; }, "Invalid annotation color"},
      {[&](Json& d) { a0(d)["color"] = ""; }, "Invalid annotation color"},
      {[&](Json& d) {
         a0(d)["tool"] = "text";
         a0(d)["fontSize"] = 0.5;
       },
       "Invalid annotation style"},
      {[&](Json& d) { a0(d)["width"] = true; }, "Invalid annotation width"},
      {[&](Json& d) { a0(d).erase("width"); }, "Missing annotation width"},
      {[&](Json& d) { a0(d)["start"]["x"] = 1'000'000.5; }, "Invalid annotation coordinate"},
      {[&](Json& d) { a0(d)["end"].erase("y"); }, "Invalid annotation point"},
      {[&](Json& d) {
         // An empty colour is refused for the arrow above but passes for an image, so the missing
         // image ID is what gets reported.
         a0(d)["tool"] = "image";
         a0(d)["color"] = "";
       },
       "Image annotation missing image ID"},
      {[&](Json& d) {
         a0(d)["tool"] = "image";
         a0(d)["imageId"] = "00000000-0000-4000-8000-00000000000A";
       },
       "Invalid image ID"},
      {[](Json& d) {
         d["crop"] = {{"x", 0}, {"y", 0}, {"width", 0}, {"height", 10}};
       },
       "Invalid crop dimensions"},
      {[](Json& d) {
         d["crop"] = {{"x", 0}, {"y", 0}, {"width", "1"}, {"height", 10}};
       },
       "Invalid crop"},
      {[](Json& d) {
         // The area is 16384 * 3907 = 64,012,288, just over the 64,000,000 that 8000 by 8000
         // reaches in the accepting test.
         d["outputSize"] = {{"width", 16384}, {"height", 3907}};
       },
       "Invalid output size dimensions"},
      {[](Json& d) { d["outputSize"] = 7; }, "Invalid output size"},
  };
  for (const auto& [edit, message] : cases) {
    // Every case edits its own fresh document, so no change carries over to the next.
    Json d = document();
    edit(d);
    auto result = validate_project(d);
    ASSERT_FALSE(result) << message;
    EXPECT_EQ(result.error(), message);
    // The same rules over the index of the document's text.
    const std::string text = write_json(d);
    auto index = index_json(text);
    ASSERT_TRUE(index) << index.error();
    auto indexed = validate_project(*index);
    ASSERT_FALSE(indexed) << message;
    EXPECT_EQ(indexed.error(), message);
  }
}

TEST(ValidateProject, AcceptsTheEdgesAndReturnsSortedReferences) {
  Json d = document();
  Json image = annotation("image");
  image["color"] = "";
  image["imageId"] = kA;
  // The same image appears twice but must be returned once, together with the source.
  d["annotations"] = Json::array({annotation(), image, image});
  d["annotations"][0]["id"] = std::string(128, 'x');
  // The result below also shows that this value is not collected as a reference.
  d["annotations"][0]["imageId"] = "not checked for an arrow";
  // These bytes encode U+00A0, the first character after the control range that the refused U+0085
  // belongs to.
  d["annotations"][0]["color"] = "a\xC2\xA0";
  d["annotations"][0]["fontSize"] = 0;
  d["annotations"][0]["start"] = {{"x", -1'000'000}, {"y", 1'000'000}};
  d["crop"] = {{"x", -5}, {"y", 0}, {"width", 0.5}, {"height", 10}};
  d["outputSize"] = {{"width", 8000}, {"height", 8000}};
  d["extra"] = {{"kept", true}};
  auto refs = validate_project(d);
  ASSERT_TRUE(refs) << refs.error();
  EXPECT_EQ(*refs, (std::vector<std::string>{kA, kB}));
  const std::string text = write_json(d);
  auto index = index_json(text);
  ASSERT_TRUE(index) << index.error();
  auto indexed = validate_project(*index);
  ASSERT_TRUE(indexed) << indexed.error();
  EXPECT_EQ(*indexed, *refs);
  // A null crop or output size counts as not given.
  d["crop"] = nullptr;
  d["outputSize"] = nullptr;
  EXPECT_TRUE(validate_project(d));
}

// The stored form before the index: the tree reader's value with every
// object's members sorted, written compactly.
Json sorted(const Json& value) {
  // Arrays keep their order and only their items are sorted inside; scalars come back unchanged,
  // which ends the recursion.
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& item : value) out.push_back(sorted(item));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<std::string> keys;
  for (const auto& [key, item] : value.items()) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  Json out = Json::object();
  for (const std::string& key : keys) out[key] = sorted(value[key]);
  return out;
}

// Item 0 reads {"z":0,"b":[{"y":0.25,"x":1e3}],"a":"t\n0"}, with keys out of order at both object
// levels. The last key is written with an escape and decodes to "ba", so it has to sort by its
// decoded name, between "annotations" and "version".
std::string long_list(int items) {
  std::string text = R"({"version":1,"annotations":[)";
  for (int i = 0; i < items; ++i)
    text += fmt::format(R"({}{{"z":{},"b":[{{"y":{}.25,"x":1e3}}],"a":"t\n{}"}})", i ? "," : "", i,
                        i, i);
  return text + R"(],"b\u0061":{"\u00e9":1,"Z":2,"e":3}})";
}

TEST(StoredProjectText, IsTheSortedValueOfTheText) {
  const std::string large = bench::large_project_arguments(kA, 203);
  // The searched key with its quotes and colon is 10 characters long, so this is where the project
  // value begins. The substr below also leaves off the final brace, which closes the surrounding
  // object.
  const size_t project = large.find(R"("project":)") + 10;
  const std::string texts[] = {
      "{}",
      "[]",
      "7",
      R"({"b":1,"a":[3,{"d":-0,"c":1.50}],"":null})",
      R"({"k":"\u0041\n\"\\\/\u001F\ud83d\ude00é","\u006b2":0.1,"K":1E-7,"1":123456789012345678901234})",
      R"({"p":0,"o":1,"n":2,"m":3,"l":4,"k":5,"j":6,"i":7,"h":8,"g":9,"f":10,"e":11,"d":12,"c":13,"b":14,"a":15,"_":16})",
      long_list(3),
      long_list(64),
      long_list(70),
      large.substr(project, large.size() - project - 1)};
  for (const std::string& text : texts) {
    auto tree = parse_json_unique(text);
    ASSERT_TRUE(tree) << tree.error();
    auto index = index_json(text);
    ASSERT_TRUE(index) << index.error();
    EXPECT_EQ(stored_project_text(*index), write_json(sorted(*tree))) << text.substr(0, 200);
  }
}

}  // namespace
}  // namespace bm
