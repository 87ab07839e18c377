// Project documents: any JSON is validated or refused with the rule it
// breaks; the identifiers of a valid one come ascending and unique, and the
// document as written back validates the same way.
#include <algorithm>

#include "core/json.hpp"
#include "fuzz_check.hpp"
#include "projects/project_document.hpp"

using bm::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto document = bm::parse_json(bm::fuzz::as_text(data, size));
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
