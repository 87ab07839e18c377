// capture_sources: displays first, then the windows a user may pick.
#include "capture_fixture.hpp"

namespace bm {
namespace {

using testing::CaptureFixture;

struct SourcesTest : CaptureFixture {};

// Titles keep their outer spaces, and the order of both lists is preserved.
TEST_F(SourcesTest, DisplaysThenPickableWindowsWithTitlesExactlyAsRead) {
  // A display without a name is listed under a substitute made from its id, here "Unknown Monitor
  // 7".
  auto unnamed = display(7, 64, 10, 10, false);
  unnamed.name = "";
  screen.set_displays({display(1, 0, 64, 48, true), unnamed});
  // Ids 11 to 14 must be dropped: the program's own window, a minimized one, and two whose titles
  // are blank or empty. The largest 32-bit id must come out unsigned.
  screen.set_windows({{.id = 10, .title = "  Editor \xe2\x80\x94 notes.txt "},
                      {.id = 11, .title = "Mine", .own_process = true},
                      {.id = 12, .title = "Hidden", .minimized = true},
                      {.id = 13, .title = " \t\xc2\xa0\xe3\x80\x80"},  // only white space
                      {.id = 14, .title = ""},
                      {.id = 4294967295u, .title = "<b>x</b>"}});
  auto answer = call("capture_sources");
  ASSERT_EQ(answer.kind, shell::CommandAnswer::Kind::Json) << answer.value;
  EXPECT_EQ(answer.value.dump(), R"([{"id":1,"name":"Display 1","kind":"screen"},)"
                                 R"({"id":7,"name":"Unknown Monitor 7","kind":"screen"},)"
                                 R"({"id":10,"name":"  Editor — notes.txt ","kind":"window"},)"
                                 R"({"id":4294967295,"name":"<b>x</b>","kind":"window"}])");
}

TEST_F(SourcesTest, WithoutAWindowListTheDisplaysStillAnswer) {
  // A failing window list is not reported; the answer shrinks to the fixture's two displays.
  screen.fail(screen::FakeOp::windows, "no client list");
  auto answer = call("capture_sources");
  ASSERT_EQ(answer.kind, shell::CommandAnswer::Kind::Json);
  ASSERT_EQ(answer.value.size(), 2u);
  for (const auto& s : answer.value) EXPECT_EQ(s["kind"], "screen");

  // Without displays there is nothing to offer, so this failure becomes the command's error.
  screen.fail(screen::FakeOp::displays, "no monitors");
  EXPECT_EQ(error_of(call("capture_sources")), "no monitors");
}

}  // namespace
}  // namespace bm
