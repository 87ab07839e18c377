#pragma once
// The fast path of decode_png_into on its own, so that tests can tell it ran.
#include <cstdint>
#include <span>

#include "media/png.hpp"

namespace bm::media {

// True when the fast path decoded the file into `out` (a size decode_png_into
// takes); false when it leaves the file to libspng, `out` then holding
// anything.
bool decode_png_fast(std::span<const uint8_t> bytes, const DecodeLimits& limits,
                     std::span<uint8_t> out);

}  // namespace bm::media
