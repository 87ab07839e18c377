// GUI tests run inside their own D-Bus session (no dbus-x11 auto-launch).
#include <gtest/gtest.h>

#include "test_session.hpp"

int main(int argc, char** argv) {
  bm::test::enter_test_session(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
