// Capture records ({id}.json): any text is read or refused, and a record that
// reads is written the way the library stores it and reads back the same.
#include "fuzz_check.hpp"
#include "storage/records.hpp"

using bm::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto record = bm::parse_capture_record(bm::fuzz::as_text(data, size));
  if (!record) {
    require(!record.error().empty(), "a refusal says why");
    return 0;
  }
  auto again = bm::parse_capture_record(bm::write_json(bm::Json(*record)));
  require(again.has_value(), "a written record reads");
  require(*again == *record, "a written record reads back the same");
  return 0;
}
