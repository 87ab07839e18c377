// Capture requests from the command rows: refusals in their order, the grab's
// target and failures, and what a stored capture leaves behind.
#include "capture_fixture.hpp"
#include "core/files.hpp"
#include "scrolling/session.hpp"

namespace bm {
namespace {

using testing::CaptureFixture;
using testing::CaptureWorld;

// Sends capture commands to a fake desktop and checks the answer together with what is left
// behind: the busy flag, the windows, the grabs and the stored files. A request first passes a
// series of refusals, then claims the busy flag, hides the program's windows, grabs, stores the
// picture and opens its preview. The first table covers the refusals, where nothing may be
// grabbed; the second covers failures after the claim, where flag and windows must be put back.
// The remaining tests follow captures that succeed, or fail as late as the store or the preview.
constexpr const char* kNoWindow =
    "No active capturable window. Choose a window from the app, or use Ctrl+Alt+W while another "
    "app is focused.";

struct RequestTest : CaptureFixture {};

TEST_F(RequestTest, RefusalsComeInTheirOrderAndLeaveTheFlagAsTheTableSays) {
  // Several rows are wrong in two ways at once, and the expected message tells which check comes
  // first: a bad purpose beats a running recording, which in turn beats a bad mode. busy_after is
  // true just where the setup had set the flag, since a refused request must not release a claim
  // it does not own.
  struct Case {
    const char* what;
    std::function<void(CaptureWorld&)> setup;
    Json args;
    std::string message;
    bool busy_after;
  };
  // Puts a session in place through its lock, which is all the request needs to see a recording in
  // progress.
  auto recording = [](CaptureWorld& t) {
    RecordingSession session;
    session.id = "r";
    (void)t.state.recording.with_session([&](auto& now) { now = std::move(session); });
  };
  // Sets the flag without any countdown state, so there is nothing to cancel and the request is
  // refused. During a countdown the same request would cancel it instead.
  auto busy = [](CaptureWorld& t) { t.state.capture.busy = true; };
  const std::vector<Case> cases = {
      {"purpose is compared byte for byte",
       recording,
       {{"mode", "bogus"}, {"purpose", "Scroll"}},
       "Unknown capture purpose",
       false},
      {"recording before anything about the mode",
       recording,
       {{"mode", "bogus"}},
       "Stop the recording before taking another capture",
       false},
      {"scrolling",
       [](CaptureWorld& t) { (*lock_scroll_session(t.app))->session = ScrollSession{}; },
       {{"mode", "Screen"}},
       "Finish the scrolling capture before taking another capture",
       false},
      {"purpose needs a region",
       {},
       {{"mode", "screen"}, {"purpose", "scroll"}},
       "Choose a region for this capture",
       false},
      {"mode is compared byte for byte", {}, {{"mode", "Screen"}}, "Unknown capture mode", false},
      {"repeat needs a last region",
       busy,
       {{"mode", "repeat-region"}},
       "Capture a region first to repeat it",
       true},
      {"busy without a countdown",
       busy,
       {{"mode", "screen"}},
       "Finish the current capture first (Escape cancels).",
       true},
      {"delay outside the list releases the claim",
       {},
       {{"mode", "screen"}, {"delaySeconds", 4}},
       "Delay must be 0, 3, 5, or 10 seconds",
       false},
      {"broken recording lock",
       [](CaptureWorld& t) { state_lock(t.state, "recording_session").poison_for_test(); },
       {{"mode", "screen"}},
       kPoisonedLock,
       false},
      {"broken last-region lock",
       [](CaptureWorld& t) { state_lock(t.state, "last_region").poison_for_test(); },
       {{"mode", "repeat-region"}},
       kPoisonedLock,
       false},
      {"broken countdown lock while busy",
       [](CaptureWorld& t) {
         // A busy request has to read the countdown state to choose between cancelling and
         // refusing. When that read fails, the flag stays set because it belongs to the other
         // capture.
         t.state.capture.busy = true;
         state_lock(t.state, "delayed_capture").poison_for_test();
       },
       {{"mode", "screen"}},
       kPoisonedLock,
       true},
      {"broken preferences lock when the delay comes from them",
       [](CaptureWorld& t) { state_lock(t.state, "preferences").poison_for_test(); },
       {{"mode", "screen"}},
       kPoisonedLock,
       false},
  };
  for (const auto& c : cases) {
    // A new world for each row: a poisoned lock or a session left by one row would decide the
    // next.
    CaptureWorld t;
    // Rows with {} have an empty std::function, and calling that would throw.
    if (c.setup) c.setup(t);
    EXPECT_EQ(t.error_of(t.call("begin_capture", c.args)), c.message) << c.what;
    EXPECT_EQ(t.state.capture.busy.load(), c.busy_after) << c.what;
    EXPECT_EQ(t.grabs(), 0u) << c.what;
    // Clears the session the scrolling row put in, so none is left when the world is torn down.
    if (auto slot = lock_scroll_session(t.app)) (*slot)->session.reset();
  }
}

TEST_F(RequestTest, AfterARejectedDelayTheNextRequestProceeds) {
  // The delay is checked after the busy flag has been claimed, so this refusal has to release it.
  // If it did not, the next request would be told to finish the current capture first.
  EXPECT_EQ(error_of(call("begin_capture", {{"mode", "screen"}, {"delaySeconds", 4}})),
            "Delay must be 0, 3, 5, or 10 seconds");
  EXPECT_EQ(error_of(call("begin_capture", {{"mode", "screen"}, {"delaySeconds", 0}})), "");
  EXPECT_EQ(grabs(), 1u);
}

TEST_F(RequestTest, TakeCaptureFailuresCleanUpAndReachTheCaller) {
  // Each row breaks one stage, roughly in the order a capture passes them: choosing the target,
  // hiding the windows, grabbing, cutting the region, showing the overlay. The checks afterwards
  // are the same for all, because the cleanup must not depend on where the capture stopped.
  struct Case {
    const char* what;
    std::function<void(CaptureWorld&)> setup;
    Json args;
    std::string message;
  };
  // Makes a setup that stores a last region of w by 10 at the display's corner. Display 9 does not
  // exist. Display 2 is 32 pixels wide, so a width of 33 is the smallest that no longer fits.
  auto last_on = [](uint32_t display, uint32_t w) {
    // Captures by value, because the returned function runs after last_on and its arguments are
    // gone.
    return [=](CaptureWorld& t) {
      (void)t.state.capture.set_last_region(LastRegion{display, 0, 0, w, 10});
    };
  };
  const std::vector<Case> cases = {
      {"own window in the foreground",
       [](CaptureWorld& t) {
         // Another window is available, but it must not be taken in place of the program's own
         // active one.
         t.screen.set_windows(
             {{.id = 5, .title = "Brindlemoor", .own_process = true}, {.id = 6, .title = "Other"}});
         t.screen.set_active_window(5);
       },
       {{"mode", "window"}},
       kNoWindow},
      {"minimised source window",
       [](CaptureWorld& t) {
         // The window is asked for by its id and is still refused, so an explicit choice does not
         // get round the minimised check.
         t.screen.set_windows({{.id = 6, .title = "Other", .minimized = true}});
       },
       {{"mode", "window"}, {"sourceId", 6}},
       kNoWindow},
      {"window list",
       [](CaptureWorld& t) { t.screen.fail(screen::FakeOp::windows, "no list"); },
       {{"mode", "window"}},
       "no list"},
      {"display list",
       [](CaptureWorld& t) { t.screen.fail(screen::FakeOp::displays, "no monitors"); },
       {{"mode", "screen"}},
       "no monitors"},
      {"last region's display gone",
       last_on(9, 10),
       {{"mode", "repeat-region"}},
       "The display used for the last region is no longer connected"},
      {"chosen display gone",
       {},
       {{"mode", "screen"}, {"sourceId", 9}},
       "That display is no longer connected"},
      {"no display at the pointer and none primary",
       [](CaptureWorld& t) {
         // Both ways of finding a display must fail here: the pointer at 500, 500 is outside the
         // 64 by 48 display, and that display is not primary.
         t.screen.set_displays({display(1, 0, 64, 48, false)});
         t.screen.set_pointer({500, 500});
       },
       {{"mode", "screen"}},
       "No display available"},
      {"hiding a window",
       [](CaptureWorld& t) { t.shell.inject_failure("hide", "cannot hide", "main"); },
       {{"mode", "screen"}},
       "cannot hide"},
      {"the grab",
       [](CaptureWorld& t) { t.screen.fail(screen::FakeOp::grab, "BadMatch"); },
       {{"mode", "screen"}},
       "Screen capture failed: BadMatch. On macOS, allow Screen Recording in System Settings. On "
       "Linux, your desktop may require screen-sharing permission."},
      {"last region one pixel too wide",
       last_on(2, 33),
       {{"mode", "repeat-region"}},
       "The last region no longer fits this display"},
      {"overlay cannot be built",
       [](CaptureWorld& t) { t.shell.inject_failure("create", "no overlay", "selection"); },
       {{"mode", "region"}},
       "no overlay"},
      {"overlay cannot be placed",
       [](CaptureWorld& t) {
         // Builds the overlay beforehand, so that the failure comes from placing it and not from
         // creating it.
         ASSERT_TRUE(ensure_selection_window(t.app));
         t.shell.inject_failure("set_size", "too big", "selection");
       },
       {{"mode", "region"}},
       "too big"},
      {"selection-capture cannot be sent",
       [](CaptureWorld& t) { t.shell.inject_failure("emit", "page gone"); },
       {{"mode", "region"}},
       "page gone"},
  };
  for (const auto& c : cases) {
    CaptureWorld t;
    // Shown before the setup runs, so that an injected failure hits the capture and not this
    // preparation.
    t.show_window("main");
    t.show_window("capture-a");
    if (c.setup) c.setup(t);
    EXPECT_EQ(t.error_of(t.call("begin_capture", c.args)), c.message) << c.what;
    EXPECT_FALSE(t.state.capture.busy.load()) << c.what;
    // Nothing may stay pending: the region rows fail when the grab is already made and waiting for
    // a selection.
    EXPECT_FALSE(t.pending()) << c.what;
    EXPECT_FALSE(t.visible("selection")) << c.what;
    EXPECT_TRUE(t.visible("capture-a")) << c.what;
    // "main" was visible when the grab began, so it comes back.
    if (t.shell.exists("main")) {
      EXPECT_TRUE(t.visible("main")) << c.what;
    }
  }
}

// Display 1 covers 64 by 48 from the origin, and display 2, the primary one, covers 32 by 24
// starting at x = 64. So 70, 5 is on display 2 and 3, 3 on display 1, while -5, 900 is on neither
// and falls back to display 2.
TEST_F(RequestTest, ScreenCaptureTakesTheDisplayUnderThePointerElseThePrimary) {
  struct Case {
    screen::Point pointer;
    std::string grab;
    uint32_t width;
  } cases[] = {{{70, 5}, "grab 64 0 32 24", 32},
               {{3, 3}, "grab 0 0 64 48", 64},
               {{-5, 900}, "grab 64 0 32 24", 32}};
  for (const auto& c : cases) {
    screen.set_pointer(c.pointer);
    // Forgets the earlier rounds, so last_grab() cannot report one of theirs.
    screen.clear_calls();
    ASSERT_EQ(error_of(call("begin_capture", {{"mode", "screen"}})), "");
    EXPECT_EQ(last_grab(), c.grab);
    // The newest preview is last in the list, so its id is that of the capture just taken.
    auto ids = previews();
    ASSERT_FALSE(ids.empty());
    auto record = read_capture_record(app, ids.back());
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->width, c.width);
  }
}

TEST_F(RequestTest, StoredCaptureHidesMainShowsPreviewsAndOpensItsPreview) {
  show_window("main");
  show_window("capture-old");
  // Shown by hand, with no countdown running: a capture hides this window too and, unlike a
  // preview, does not bring it back.
  show_window("countdown");
  ASSERT_EQ(error_of(call("begin_capture", {{"mode", "screen"}, {"sourceId", 1}})), "");
  EXPECT_EQ(last_grab(), "grab 0 0 64 48");
  // After a success the main window stays hidden, and restore_main_after_capture remembers that it
  // was there. After a failure it is shown again at once.
  EXPECT_FALSE(visible("main"));
  EXPECT_FALSE(visible("countdown"));
  EXPECT_TRUE(visible("capture-old"));
  EXPECT_FALSE(state.capture.busy.load());
  EXPECT_TRUE(state.capture.restore_main_after_capture.load());
  ASSERT_EQ(previews().size(), 1u);
  const std::string id = previews()[0];
  auto preview = shell.window("capture-" + id);
  ASSERT_TRUE(preview);
  EXPECT_FALSE(preview->state.visible);  // until its page says it has drawn
  EXPECT_EQ(payloads_of("captures-changed"), std::vector<std::string>{Json(id).dump()});
}

TEST_F(RequestTest, APreviewFailureAfterTheStoreKeepsTheCaptureAndBringsTheEditorBack) {
  show_window("main");
  // No window is named, so the failure meets the first one the request creates, which is the new
  // preview.
  shell.inject_failure("create", "no preview window");
  // The caller gets the preview's error although the picture has been stored; an error here does
  // not mean that nothing was saved.
  EXPECT_EQ(error_of(call("begin_capture", {{"mode", "screen"}})), "no preview window");
  EXPECT_TRUE(visible("main"));
  EXPECT_FALSE(state.capture.busy.load());
  // The capture itself is kept.
  auto dir = captures_dir(app);
  ASSERT_TRUE(dir);
  // Counts the entries of the captures folder. A cleanup that removed the stored capture along
  // with the failed preview would leave fewer than three.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(*dir), {}), 3);
}

TEST_F(RequestTest, WindowCaptureSkipsOwnAndMinimisedWindows) {
  // Each window has its own rectangle, so the logged grab tells which one was chosen.
  screen.set_windows(
      {{.id = 3, .title = "Mine", .x = 0, .y = 0, .width = 10, .height = 10, .own_process = true},
       {.id = 4, .title = "Small", .x = 1, .y = 2, .width = 8, .height = 6, .minimized = true},
       {.id = 7, .title = "Shown", .x = 5, .y = 6, .width = 7, .height = 4},
       {.id = 8, .title = "Active", .x = 2, .y = 2, .width = 9, .height = 9}});
  screen.set_active_window(8);
  ASSERT_EQ(error_of(call("begin_capture", {{"mode", "window"}})), "");
  EXPECT_EQ(last_grab(), "grab 2 2 9 9");
  // A given sourceId wins over the active window, which is still 8.
  ASSERT_EQ(error_of(call("begin_capture", {{"mode", "window"}, {"sourceId", 7}})), "");
  EXPECT_EQ(last_grab(), "grab 5 6 7 4");
  EXPECT_EQ(error_of(call("begin_capture", {{"mode", "window"}, {"sourceId", 4}})), kNoWindow);
  // The program's own window is active now, and the request fails although windows 7 and 8 could
  // be captured.
  screen.set_active_window(3);
  EXPECT_EQ(error_of(call("begin_capture", {{"mode", "window"}})), kNoWindow);
}

TEST_F(RequestTest, RepeatCutsTheLastRegionFromAFreshGrabUpToTheEdge) {
  // The same size as display 2, at four bytes a pixel.
  RgbaBitmap pixels{32, 24, std::vector<uint8_t>(32 * 24 * 4)};
  for (size_t i = 0; i < pixels.pixels.size(); i += 4) {
    // The index wraps at 256, but neighbours stay distinct. The four pixels of the region, 734,
    // 735, 766 and 767, become 222, 223, 254 and 255, so a cut that is off by one row or column
    // shows.
    pixels.pixels[i] = uint8_t(i / 4);  // red tells where a pixel came from
    pixels.pixels[i + 3] = 255;
  }
  screen.set_display_pixels(2, pixels);
  (void)state.capture.set_last_region(LastRegion{2, 30, 22, 2, 2});  // ends at both edges
  // 30 + 2 = 32 and 22 + 2 = 24, so the region touches the right and bottom edges exactly. It must
  // be accepted: only going past an edge is an error.
  ASSERT_EQ(error_of(call("repeat_last_region", {{"delaySeconds", 0}})), "");
  auto record = read_capture_record(app, previews().back());
  ASSERT_TRUE(record);
  // The stored file is read back and decoded, which checks the cut as it was saved. PNG keeps
  // pixels exactly, so the values can be compared for equality.
  auto png = read_capture_image(record->path);
  ASSERT_TRUE(png);
  auto stored = decode_image_bytes(*png);
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_EQ(stored->width, 2u);
  ASSERT_EQ(stored->height, 2u);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 2; ++x)
      EXPECT_EQ(stored->pixels[(y * 2 + x) * 4], uint8_t((22 + y) * 32 + 30 + x)) << x << "," << y;
  // Repeating never moves the rectangle.
  EXPECT_EQ(last_region(), (LastRegion{2, 30, 22, 2, 2}));
}

// The result holds a bool that says whether any window was hidden. False is a success, not an
// error, so the result and its value are checked separately.
TEST_F(RequestTest, NothingVisibleMeansNothingHiddenAndNoPause) {
  auto none = hide_program_windows(app);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  show_window("main");
  show_window("capture-x");
  auto some = hide_program_windows(app);
  ASSERT_TRUE(some);
  EXPECT_TRUE(*some);
  EXPECT_FALSE(visible("main"));
  EXPECT_FALSE(visible("capture-x"));
}

// The limit is inclusive: 10000 * 8000 is exactly 80,000,000 and fits. In 32 bits 65536 * 65536
// would wrap to 0, and 4294967295 squared to 1, and both would seem to fit. The bitmaps hold no
// pixels, since only width and height are counted.
TEST(CaptureLimit, IsEightyMillionPixelsCountedWithoutOverflow) {
  struct Case {
    uint32_t width, height;
    bool fits;
  } cases[] = {{10000, 8000, true},  {2962963, 27, false},  // 80,000,001
               {80000000, 1, true},  {1, 80000001, false}, {4294967295u, 4294967295u, false},
               {65536, 65536, false}};
  for (const auto& c : cases)
    EXPECT_EQ(fits_capture_limit(RgbaBitmap{c.width, c.height, {}}), c.fits)
        << c.width << " x " << c.height;
}

TEST_F(RequestTest, AStoreFailureIsTheLibrarysMessage) {
  // Blocked before the request, so the capture gets as far as storing the picture and fails there.
  testing::block_library(home.root());
  show_window("main");
  // The text comes from the library and is not fixed here, so the test only asks that there is
  // one.
  auto message = error_of(call("begin_capture", {{"mode", "screen"}}));
  EXPECT_NE(message, "");
  // With nothing stored there is no preview to show, so the main window comes back and the flag is
  // released.
  EXPECT_TRUE(visible("main"));
  EXPECT_FALSE(state.capture.busy.load());
  EXPECT_TRUE(previews().empty());
}

}  // namespace
}  // namespace bm
