// The strict JSON reader and the writers: any text is read or refused with a
// reason, and whatever is read is written so that it reads back the same.
#include "core/json.hpp"
#include "fuzz_check.hpp"

using bm::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = bm::fuzz::as_text(data, size);
  auto document = bm::parse_json_document(text);
  auto value = bm::parse_json(text);
  require(document.has_value() == value.has_value(), "both readers take the same texts");
  if (!value) {
    require(!value.error().empty(), "a refusal says why");
    return 0;
  }
  for (const std::string& written : {bm::write_json(*value), bm::write_json_pretty(*value)}) {
    auto again = bm::parse_json(written);
    require(again.has_value(), "written JSON reads");
    require(*again == *value, "written JSON reads back the same value");
  }
  return 0;
}
