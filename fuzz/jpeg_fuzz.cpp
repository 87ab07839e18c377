// JPEG decoding as import uses it, within the editor's limits.
#include "fuzz_check.hpp"
#include "media/jpeg.hpp"
#include "storage/import.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  if (!bm::media::is_jpeg(bytes)) return 0;
  bm::fuzz::require_decoded(bm::media::decode_jpeg(bytes, {bm::kEditorMaxSide, bm::kEditorMaxSide,
                                                           bm::kImportMaxDecodedBytes}),
                            bm::kEditorMaxSide);
  return 0;
}
