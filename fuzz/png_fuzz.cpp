// PNG decoding as the library uses it: stored captures and image data URLs
// (decode_image_bytes) and imported files (the editor's limits). Mutated
// chunks get their CRCs mended first, or nearly every input would stop at the
// first checksum and the fuzzer would never reach the decoder's depths.
#include <zlib.h>

#include <vector>

#include "fuzz_check.hpp"
#include "media/png.hpp"
#include "storage/import.hpp"
#include "storage/records.hpp"

namespace {

uint32_t read_be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void mend_chunk_crcs(std::vector<uint8_t>& png) {
  size_t at = 8;  // after the signature
  while (at + 12 <= png.size()) {
    const uint32_t length = read_be32(&png[at]);
    if (length > png.size() - at - 12) return;
    const uint8_t* typed = &png[at + 4];
    const uint32_t crc = crc32(crc32(0, nullptr, 0), typed, length + 4);
    uint8_t* out = &png[at + 8 + length];
    for (int i = 0; i < 4; ++i) out[i] = uint8_t(crc >> (24 - 8 * i));
    at += 12 + size_t{length};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> png(data, data + size);
  if (!bm::media::is_png(png)) return 0;
  mend_chunk_crcs(png);
  bm::fuzz::require_decoded(bm::decode_image_bytes(png), bm::kDecodeMaxSide);
  bm::fuzz::require_decoded(bm::media::decode_png(png, {bm::kEditorMaxSide, bm::kEditorMaxSide,
                                                        bm::kImportMaxDecodedBytes}),
                            bm::kEditorMaxSide);
  return 0;
}
