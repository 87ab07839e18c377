#pragma once
// A test that needs an X server skips where none can be had (no Xvfb on a
// developer's machine), but fails under CI: there a server or window manager
// that does not come up is a broken machine, and a skip would report it green.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace bm::test {

inline bool x_server_required() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0' && std::string_view(ci) != "0" &&
         std::string_view(ci) != "false";
}

}  // namespace bm::test

// In a test body or SetUp: stops the test when `ready` is false, with `why`.
#define BM_NEED_X(ready, why)                               \
  do {                                                      \
    if (!(ready)) {                                         \
      if (::bm::test::x_server_required()) FAIL() << (why); \
      GTEST_SKIP() << (why);                                \
    }                                                       \
  } while (0)
