// The version alone, so a second program of another version links the same
// objects with another copy of this one (see src/main/CMakeLists.txt).
#include "app/paths.hpp"

namespace bm {

const char* const kAppVersion = BM_VERSION;

}  // namespace bm
