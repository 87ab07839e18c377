#pragma once
// What this processor offers the vectorised media loops.

namespace bm::media {

bool cpu_has_avx2();

}  // namespace bm::media
