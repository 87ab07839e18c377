// Project documents: any JSON is validated or refused with the rule it
// breaks; the identifiers of a valid one come ascending and unique, and the
// document as written back validates the same way. The index over the text
// accepts and refuses as the tree reader does, the same rules give the same
// answer over it, and its stored form is the sorted value of the text.
#include <algorithm>

#include "core/json.hpp"
#include "core/json_index.hpp"
#include "fuzz_check.hpp"
#include "project_document/project_document.hpp"

using bm::fuzz::require;

namespace {

bm::Json sorted(const bm::Json& value) {
  if (value.is_array()) {
    bm::Json out = bm::Json::array();
    for (const bm::Json& item : value) out.push_back(sorted(item));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<std::string> keys;
  for (const auto& [key, item] : value.items()) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  bm::Json out = bm::Json::object();
  for (const std::string& key : keys) out[key] = sorted(value[key]);
  return out;
}

void check_index(std::string_view text) {
  auto tree = bm::parse_json_unique(text);
  auto index = bm::index_json(text);
  require(index.has_value() == tree.has_value(), "the index accepts what the tree reader does");
  if (!tree) {
    require(index.error() == tree.error(), "the index refuses with the tree reader's words");
    return;
  }
  require(bm::stored_project_text(*index) == bm::write_json(sorted(*tree)),
          "the stored form is the sorted value");
  auto by_tree = bm::validate_project(*tree);
  auto by_index = bm::validate_project(*index);
  require(by_tree.has_value() == by_index.has_value(), "both views pass or fail the rules");
  require(by_tree ? *by_tree == *by_index : by_tree.error() == by_index.error(),
          "both views give the same answer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = bm::fuzz::as_text(data, size);
  check_index(text);
  auto document = bm::parse_json(text);
  if (!document) return 0;
  auto references = bm::validate_project(*document);
  if (!references) {
    require(!references.error().empty(), "a refusal says why");
    return 0;
  }
  require(
      std::adjacent_find(references->begin(), references->end(),
                         [](const auto& a, const auto& b) { return a >= b; }) == references->end(),
      "references come ascending and unique");
  auto again = bm::parse_json(bm::write_json(*document));
  require(again.has_value(), "a written project reads");
  auto revalidated = bm::validate_project(*again);
  require(revalidated && *revalidated == *references, "a written project validates the same");
  return 0;
}
