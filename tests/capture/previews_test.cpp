// Preview windows: where they stack, how many stay, and who opens, shows and
// closes them.
#include "capture_fixture.hpp"

namespace bm {
namespace {

using testing::CaptureFixture;

// Checks where previews go, first as plain arithmetic and then through real opening, dismissing
// and reshowing. Opening a preview builds a hidden window, adds its id to the end of a list that
// holds at most three, lays the stack out again and announces the capture. Positions follow from
// that list: the newest id is lowest and older ones sit above it. The window becomes visible when
// its page calls preview_ready, or when a reshow finds it already open. With previews switched
// off, an unforced opening leaves only the announcement.
TEST(PreviewPosition, StacksFromTheBottomLeftOfTheWorkAreaInScaledSteps) {
  // k counts upwards from 1 at the bottom. The left edge is 16 * scale in, and the top is (208 * k
  // + 16) * scale above the bottom of the work area: at scale 1.5, k = 1 gives 1040 - 336 = 704
  // and k = 2 gives 1040 - 648 = 392. In the last row 2147483600 + 64 exceeds the 32-bit range, so
  // x stops at 2147483647.
  struct Case {
    screen::Rect work_area;
    double scale;
    uint32_t k;
    screen::Point at;
  } cases[] = {
      {{0, 0, 1920, 1040}, 1.5, 1, {24, 704}},
      {{0, 0, 1920, 1040}, 1.5, 2, {24, 392}},
      {{0, 0, 1920, 1040}, 1.5, 3, {24, 80}},
      {{100, 50, 1000, 1040}, 1.0, 1, {116, 866}},  // 224 above the bottom
      {{-1920, 0, 1920, 1080}, 1.25, 1, {-1900, 800}},
      {{2147483600, 0, 10, 10}, 4.0, 1, {2147483647, -886}},  // saturates
  };
  for (const auto& c : cases)
    EXPECT_EQ(preview_position(c.work_area, c.scale, c.k), c.at)
        << c.work_area.x << " " << c.scale << " " << c.k;
}

// One primary display whose work area is 40 pixels shorter than the display. The lowest preview
// belongs at 1040 - 224 = 816; a layout that used the full height would put it at 856.
struct PreviewTest : CaptureFixture {
  PreviewTest() {
    screen::Display d = display(1, 0, 1920, 1080, true);
    d.work_area = {0, 0, 1920, 1040};
    screen.set_displays({d});
  }
  // Enough for opening a window, but nothing is written to the library. Tests that reshow a
  // capture by its id need stored() instead.
  CaptureRecord record(std::string id) { return {id, "", "", 1, 1, 0}; }
  Status open(std::string id, bool force = false) {
    return open_capture_preview(app, record(id), force);
  }
  // Empty when the window does not exist, so comparing it with a number fails the test instead of
  // reading a missing state.
  std::optional<int32_t> y_of(std::string id) {
    auto st = shell.state("capture-" + id);
    if (!st) return std::nullopt;
    return st->outer.y;
  }
  // Writes a real 2 by 2 opaque white capture, 2 * 2 * 4 = 16 bytes, so that commands can find it
  // by id.
  CaptureRecord stored() {
    auto r = write_new_capture(app, RgbaBitmap{2, 2, std::vector<uint8_t>(16, 255)});
    EXPECT_TRUE(r) << r.error();
    return *r;
  }
};

TEST_F(PreviewTest, AFourthPreviewDestroysTheOldestAndTheNewestIsLowest) {
  for (const char* id : {"a", "b", "c", "d"}) ASSERT_TRUE(open(id));
  // The list runs from oldest to newest, so the fourth opening drops its front.
  EXPECT_EQ(previews(), (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_FALSE(shell.exists("capture-a"));
  // The tops are 208 apart: 1040 - 224 = 816 for the newest, then 608 and 400.
  EXPECT_EQ(y_of("d"), 816);
  EXPECT_EQ(y_of("c"), 608);
  EXPECT_EQ(y_of("b"), 400);
  EXPECT_EQ(shell.state("capture-d")->outer.x, 16);

  auto w = shell.window("capture-d");
  EXPECT_EQ(w->options.url, "index.html?view=preview&id=d");
  EXPECT_EQ(w->options.title, "Brindlemoor Capture \u2014 Screenshot");
  EXPECT_EQ(w->options.width, 288u);
  EXPECT_EQ(w->options.height, 196u);
  EXPECT_FALSE(w->state.visible || w->options.decorations || w->options.resizable ||
               w->options.focus_on_show);
  EXPECT_TRUE(w->options.shadow && w->options.always_on_top && w->options.skip_taskbar);
  // Payloads are compared as JSON text, hence the inner quotes. The eviction of "a" adds no event
  // of its own.
  EXPECT_EQ(payloads_of("captures-changed"),
            (std::vector<std::string>{"\"a\"", "\"b\"", "\"c\"", "\"d\""}));
}

TEST_F(PreviewTest, DismissingTheMiddleOneMovesTheOldestDown) {
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(open(id));
  EXPECT_EQ(call("dismiss_preview", {{"id", "b"}}).value, Json());
  EXPECT_FALSE(shell.exists("capture-b"));
  EXPECT_EQ(previews(), (std::vector<std::string>{"a", "c"}));
  // "a" was third from the bottom at 400 and is now second; "c" is still the newest and does not
  // move.
  EXPECT_EQ(y_of("a"), 608);
  EXPECT_EQ(y_of("c"), 816);
  // No window for that id: still an answer, and the rest laid out again.
  EXPECT_EQ(call("dismiss_preview", {{"id", "nope"}}).value, Json());
}

TEST_F(PreviewTest, AnIdWhoseWindowWentAwayKeepsItsPlace) {
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(open(id));
  // Destroys the window behind the list's back, unlike dismiss_preview, which also removes the id.
  ASSERT_TRUE(shell.destroy("capture-b"));
  ASSERT_TRUE(layout_capture_previews(app));
  // "a" stays in the third place, so the gap left by "b" is not closed, and the missing window
  // does not make the layout fail.
  EXPECT_EQ(y_of("a"), 400);
  EXPECT_EQ(previews().size(), 3u);
}

TEST_F(PreviewTest, WithPreviewsOffOnlyTheAnnouncementRemainsUnlessForced) {
  ASSERT_TRUE(state.preferences.with([](Preferences& p) { p.show_previews = false; }));
  // A stored capture, because reshow_preview below looks it up by id.
  const auto capture = stored();
  ASSERT_TRUE(open_capture_preview(app, capture, false));
  EXPECT_FALSE(shell.exists("capture-" + capture.id));
  EXPECT_TRUE(previews().empty());
  EXPECT_EQ(payloads_of("captures-changed").size(), 1u);

  // The page's late opening of an edit's preview keeps to the preference too.
  EXPECT_EQ(call("reshow_preview", {{"id", capture.id}, {"force", false}}).value, Json());
  EXPECT_FALSE(shell.exists("capture-" + capture.id));
  // The unforced reshow announced the capture again although it opened no window.
  EXPECT_EQ(payloads_of("captures-changed").size(), 2u);

  // Leaving out "force" means forced: the user's explicit wish wins over the preference.
  EXPECT_EQ(call("reshow_preview", {{"id", capture.id}}).value, Json());
  EXPECT_TRUE(shell.exists("capture-" + capture.id));
  EXPECT_EQ(previews(), std::vector<std::string>{capture.id});
}

TEST_F(PreviewTest, AnUnforcedReshowWithPreviewsOnOpensItAsANewCapturesPreview) {
  const auto capture = stored();
  EXPECT_EQ(call("reshow_preview", {{"id", capture.id}, {"force", false}}).value, Json());
  EXPECT_TRUE(shell.exists("capture-" + capture.id));
  EXPECT_EQ(previews(), std::vector<std::string>{capture.id});
  EXPECT_EQ(payloads_of("captures-changed"), std::vector<std::string>{"\"" + capture.id + "\""});
}

TEST_F(PreviewTest, ReshowOfAnOpenPreviewOnlyShowsItElseBuildsItNewest) {
  const auto first = stored();
  ASSERT_TRUE(open_capture_preview(app, first, false));
  for (const char* id : {"b", "c"}) ASSERT_TRUE(open(id));
  // Kept to prove that a reshow of an open preview neither moves it nor announces it again.
  const auto y = y_of(first.id);
  const auto announced = payloads_of("captures-changed").size();
  EXPECT_EQ(call("reshow_preview", {{"id", first.id}}).value, Json());
  EXPECT_TRUE(visible("capture-" + first.id));
  EXPECT_EQ(y_of(first.id), y);
  EXPECT_EQ(previews(), (std::vector<std::string>{first.id, "b", "c"}));
  EXPECT_EQ(payloads_of("captures-changed").size(), announced);

  ASSERT_TRUE(open("d"));  // evicts the first
  EXPECT_FALSE(shell.exists("capture-" + first.id));
  // The evicted preview is built anew and joins the end of the list, so it takes the lowest place,
  // and "b", now the oldest, is pushed out.
  EXPECT_EQ(call("reshow_preview", {{"id", first.id}}).value, Json());
  EXPECT_EQ(previews(), (std::vector<std::string>{"c", "d", first.id}));
  EXPECT_EQ(y_of(first.id), 816);
  EXPECT_FALSE(shell.exists("capture-b"));
}

TEST_F(PreviewTest, ReshowOfAnUnknownCaptureOpensNothing) {
  // A malformed id is refused by its form. The next id is well formed but unknown, so there only
  // the presence of an error is checked.
  EXPECT_EQ(error_of(call("reshow_preview", {{"id", "not-an-id"}})), "Invalid capture ID");
  EXPECT_NE(error_of(call("reshow_preview", {{"id", "0b4a3e8e-6f7c-4d1a-9c2b-1e2f3a4b5c6d"}})), "");
  EXPECT_TRUE(previews().empty());
}

TEST_F(PreviewTest, PreviewReadyShowsOnlyAPreviewWindowAndTakesNoFocus) {
  ASSERT_TRUE(open("a"));
  // The third argument is the window the call comes from. The command shows its caller, so it must
  // refuse a window that is no preview.
  EXPECT_EQ(error_of(call("preview_ready", Json::object(), "main")), "Not a preview window");
  EXPECT_FALSE(visible("capture-a"));
  EXPECT_EQ(call("preview_ready", Json::object(), "capture-a").value, Json());
  auto st = shell.state("capture-a");
  EXPECT_TRUE(st->visible);
  EXPECT_FALSE(st->focused);
}

TEST_F(PreviewTest, APreviewNotYetDrawnStaysHiddenWhenTheNextCaptureRestoresTheWindows) {
  // Both windows start hidden; only "drawn" reports ready before the capture.
  for (const char* id : {"drawn", "loading"}) ASSERT_TRUE(open(id));
  EXPECT_EQ(call("preview_ready", Json::object(), "capture-drawn").value, Json());
  show_window("capture-other");  // not a preview this program opened: shown as before
  ASSERT_TRUE(state.preferences.with(
      [](Preferences& p) { p.show_previews = false; }));  // the captures below open none

  EXPECT_EQ(error_of(call("begin_capture", {{"mode", "screen"}})), "");
  EXPECT_TRUE(visible("capture-drawn"));
  EXPECT_TRUE(visible("capture-other"));
  // Showing every preview after the grab would put up a window whose page has nothing to show yet.
  EXPECT_FALSE(visible("capture-loading"));
  // Being passed over by the restore must not stop the page from showing its window later.
  EXPECT_EQ(call("preview_ready", Json::object(), "capture-loading").value, Json());
  EXPECT_TRUE(visible("capture-loading"));

  // Once drawn, a preview comes back after the next capture like the others.
  EXPECT_EQ(error_of(call("begin_capture", {{"mode", "screen"}})), "");
  EXPECT_TRUE(visible("capture-drawn") && visible("capture-loading"));
}

TEST_F(PreviewTest, LayoutFailuresAreReturned) {
  ASSERT_TRUE(open("a"));
  // The only display left is not the primary one, and no display can be found for the layout.
  screen.set_displays({display(1, 0, 10, 10, false)});
  EXPECT_EQ(open("b"), fail("No display available"));
  screen.fail(screen::FakeOp::displays, "no monitors");
  // The window is destroyed before the layout runs, so the command reports the layout's error
  // although the preview is gone.
  EXPECT_EQ(error_of(call("dismiss_preview", {{"id", "a"}})), "no monitors");
  EXPECT_FALSE(shell.exists("capture-a"));
  state_lock(state, "preview_windows").poison_for_test();
  EXPECT_EQ(open("c"), fail(kPoisonedLock));
  EXPECT_TRUE(shell.exists("capture-c"));  // built, but not in the list
}

}  // namespace
}  // namespace bm
