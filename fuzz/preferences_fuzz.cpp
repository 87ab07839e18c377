// The settings file reader: any text is read or refused, and settings that
// read are written (file and compact form) so that they read back the same.
#include "fuzz_check.hpp"
#include "preferences/preferences.hpp"

using bm::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto preferences = bm::read_preferences(bm::fuzz::as_text(data, size));
  if (!preferences) {
    require(!preferences.error().empty(), "a refusal says why");
    return 0;
  }
  (void)bm::validate_preferences(*preferences);
  for (const std::string& written :
       {bm::write_preferences_file(*preferences), bm::write_preferences_compact(*preferences)}) {
    auto again = bm::read_preferences(written);
    require(again.has_value(), "written settings read");
    require(*again == *preferences, "written settings read back the same");
  }
  return 0;
}
