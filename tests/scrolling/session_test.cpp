// The scrolling capture session on the fake shell and screen: a long page is
// scripted on the display and moved between frames.
#include "scrolling/session.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <new>
#include <string>
#include <vector>

#include "capture/capture_fixture.hpp"
#include "core/files.hpp"
#include "main/editor.hpp"
#include "scrolling/test_frames.hpp"
#include "storage/records.hpp"

namespace bm {
namespace {

using scrolling::testing::noise;
using scrolling::testing::rows_of;

// The region ends at column 48 and row 124, so it fits inside the 64 by 160 display with noise on
// each side. Tests that shrink the display or compute heights rely on these numbers.
constexpr screen::Region kRegion{8, 24, 40, 100};
constexpr uint32_t kDisplayWidth = 64;
constexpr uint32_t kDisplayHeight = 160;
constexpr const char* kControl = "scroll-control";

// A screen whose grabs can be held inside the blocking job until the test
// lets them go, so a cancel or a second command lands while a frame is in flight.
class GatedScreen final : public screen::Screen {
 public:
  explicit GatedScreen(screen::FakeScreen& fake) : fake_(fake) {}

  // The next grab waits in the job; returns a future that is ready once it does.
  std::future<void> hold_next_grab() {
    // Promises are single use, so both are replaced for each hold. They are replaced before the
    // flag goes up, so that a grab on another thread that sees the flag also finds the fresh pair.
    entered_ = {};
    release_ = {};
    held_ = true;
    return entered_.get_future();
  }
  // Call this once per hold: a second set_value on the same promise throws. Releasing before the
  // grab starts waiting is fine, because the promise remembers it.
  void release() { release_.set_value(); }

  Result<std::vector<screen::Display>> displays() override { return fake_.displays(); }
  Result<screen::Rect> display_bounds(uint32_t id) override { return fake_.display_bounds(id); }
  Result<std::vector<screen::WindowInfo>> windows() override { return fake_.windows(); }
  Result<std::optional<uint32_t>> active_window() override { return fake_.active_window(); }
  Result<screen::Rect> window_bounds(uint32_t id) override { return fake_.window_bounds(id); }
  Result<bool> window_on_screen(uint32_t id) override { return fake_.window_on_screen(id); }
  Result<screen::Point> pointer() override { return fake_.pointer(); }
  Result<screen::CursorImage> cursor_image() override { return fake_.cursor_image(); }

 protected:
  Status grab_pixels(const screen::Rect& area, RgbaBitmap& out) override {
    // The exchange makes the gate one-shot: the first grab takes the hold and lowers the flag, and
    // later grabs run straight through, even while the first is still waiting.
    if (held_.exchange(false)) {
      entered_.set_value();
      release_.get_future().wait();
    }
    // The pixels are read after the wait, so a held grab returns what the display shows at release
    // time, not what it showed when the command began.
    return fake_.grab_into(area, out);
  }

 private:
  screen::FakeScreen& fake_;
  std::atomic<bool> held_{false};
  std::promise<void> entered_, release_;
};

// The fake shell with one hook: hiding a chosen window first runs `during`,
// then fails, as if the user acted while the windows were being hidden.
class HookedShell final : public shell::Shell, shell::Windows {
 public:
  explicit HookedShell(shell::FakeShell& fake) : fake_(fake) {}
  std::string label;
  std::function<void()> during;

  Status hide(std::string_view l) override {
    // Only the chosen label is intercepted. That window is not hidden by this call; anything that
    // happens to it comes from the hook, which has to be set before the label is hidden.
    if (l != label) return fake_.hide(l);
    during();
    return fail("hide interrupted");
  }

  shell::Windows& windows() override { return *this; }
  shell::Events& events() override { return fake_.events(); }
  shell::Tray& tray() override { return fake_.tray(); }
  shell::Shortcuts& shortcuts() override { return fake_.shortcuts(); }
  shell::Dialogs& dialogs() override { return fake_.dialogs(); }
  shell::Clipboard& clipboard() override { return fake_.clipboard(); }
  shell::Launcher& launcher() override { return fake_.launcher(); }
  // The handler setters drop what they are given, so handlers already installed on the fake shell
  // stay in place.
  void set_command_handler(std::function<bool(shell::CommandRequest)>) override {}
  void set_window_event_handler(
      std::function<shell::CloseAction(const shell::WindowEvent&)>) override {}
  void set_tray_menu_handler(std::function<void(std::string_view)>) override {}
  void set_tray_icon_handler(std::function<void(shell::TrayIconEventKind)>) override {}
  void set_shortcut_handler(
      std::function<void(const shell::Shortcut&, shell::ShortcutState)>) override {}
  const RgbaBitmap* default_window_icon() const override { return nullptr; }
  // Posted work and the UI thread check both go to the fake, so code running on this shell shares
  // one queue and one idea of the UI thread with code running on the fake directly.
  void post(std::function<void()> fn) override { fake_.post(std::move(fn)); }
  bool on_ui_thread() const override { return fake_.on_ui_thread(); }
  int run() override { return 0; }
  void exit(int) override {}

  Status create(const shell::WindowOptions& o) override { return fake_.create(o); }
  bool exists(std::string_view l) const override { return fake_.exists(l); }
  std::optional<shell::WindowState> state(std::string_view l) const override {
    return fake_.state(l);
  }
  std::vector<std::string> labels() const override { return fake_.labels(); }
  Status show(std::string_view l) override { return fake_.show(l); }
  Status focus(std::string_view l) override { return fake_.focus(l); }
  Status destroy(std::string_view l) override { return fake_.destroy(l); }
  Status set_position(std::string_view l, int32_t x, int32_t y) override {
    return fake_.set_position(l, x, y);
  }
  Status set_size(std::string_view l, uint32_t w, uint32_t h) override {
    return fake_.set_size(l, w, h);
  }
  Status set_always_on_top(std::string_view l, bool on) override {
    return fake_.set_always_on_top(l, on);
  }
  Status set_ignore_cursor_events(std::string_view l, bool on) override {
    return fake_.set_ignore_cursor_events(l, on);
  }
  Status center(std::string_view l) override { return fake_.center(l); }
  Result<std::optional<shell::Monitor>> primary_monitor() override {
    return fake_.primary_monitor();
  }

 private:
  shell::FakeShell& fake_;
};

// Runs session code against the capture world with a 400-row page as the thing being scrolled.
// Scrolling is imitated by calling show_page with another top row, and expected results are cut
// from the same page with rows_of, so a stitched image can be compared pixel for pixel.
struct ScrollTest : ::testing::Test, testing::CaptureWorld {
  RgbaBitmap page = noise(kRegion.width, 400, 7, 250);
  GatedScreen gated{screen};
  // Shares state, shell and runtime with the plain app and differs only in its screen. A frame
  // started here can therefore be held while commands sent through the plain app act on the same
  // session.
  App gated_app{state, shell, runtime, gated, resources};

  ScrollTest() {
    // With no settle time the frame commands do not slow the tests down with a real delay.
    resources.timings.scroll_settle = std::chrono::milliseconds(0);
    screen.set_displays({display(1, 0, kDisplayWidth, kDisplayHeight, true)});
    show_page(0);
  }
  // Ends a session a test left running while the world it refers to still exists, since base class
  // members are destroyed after this body. The result is dropped because many tests have no
  // session left by then.
  ~ScrollTest() override { (void)cancel_scrolling_capture(app); }

  // The display shows the page from row `top` inside the region, noise around it.
  void show_page(uint32_t top) {
    RgbaBitmap shown = noise(kDisplayWidth, kDisplayHeight, 99);
    // Four bytes per pixel make a region row 160 bytes. For the first row the target offset is ((0
    // + 24) * 64 + 8) * 4 = 6176 bytes into the display image.
    const size_t row = size_t{kRegion.width} * 4;
    for (uint32_t y = 0; y < kRegion.height; ++y)
      std::copy_n(page.pixels.begin() + (size_t{top} + y) * row, row,
                  shown.pixels.begin() + ((size_t{kRegion.y} + y) * kDisplayWidth + kRegion.x) * 4);
    screen.set_display_pixels(1, std::move(shown));
  }

  // The first frame is handed in rather than grabbed, so the display is set to the same rows
  // first; otherwise the next grab would look scrolled. A failed assertion here returns from this
  // helper only, and the calling test carries on.
  void start_session(uint32_t top = 0) {
    show_page(top);
    ASSERT_EQ(start_scrolling_session(app, rows_of(page, top, kRegion.height), 1, kRegion),
              Status{});
  }

  Json status() { return call("scroll_capture_status").value; }
  // The added count stays 0 for a plain status and is the number of new rows in the answer to an
  // added frame. The fixed width of 40 is that of kRegion.
  static Json status_json(uint32_t frames, uint32_t height, uint32_t added = 0) {
    return Json::parse(R"({"frames":)" + std::to_string(frames) + R"(,"width":40,"height":)" +
                       std::to_string(height) + R"(,"addedPixels":)" + std::to_string(added) +
                       R"(,"wholeSource":false})");
  }

  // Returns a copy taken under the session lock, so a test can hold one as a snapshot and compare
  // it later. An unusable lock and an absent session both come back as nullopt.
  std::optional<ScrollSession> session() {
    auto slot = lock_scroll_session(app);
    if (!slot || !(*slot)->session) return std::nullopt;
    return (*slot)->session;
  }
  // Sets the mark of a frame in flight by hand, which lets a test imitate a second session that is
  // busy without running another grab.
  void set_capturing(bool on) {
    auto slot = lock_scroll_session(app);
    ASSERT_TRUE(slot && (*slot)->session);
    (*slot)->session->capturing = on;
  }

  // Only the store step is replaceable; preview and editor opening use the real functions, so a
  // finish run this way still goes through them after a successful store.
  ScrollFinishServices services(std::function<Result<CaptureRecord>(const App&, const RgbaBitmap&)>
                                    store = write_new_capture) {
    ScrollFinishServices s;
    s.store = std::move(store);
    s.open_preview = [](const App& a, const CaptureRecord& r) {
      return open_capture_preview(a, r, false);
    };
    s.open_editor = [](App a, std::string id) { return open_editor_on_capture(a, std::move(id)); };
    return s;
  }
  // Runs the finish coroutine directly instead of through the command, because the command offers
  // no way to pass a different store.
  Result<CaptureRecord> finish_with(
      std::function<Result<CaptureRecord>(const App&, const RgbaBitmap&)> store) {
    return run(scroll_finish(app, services(std::move(store))));
  }

  std::vector<std::string> window_calls() {
    std::vector<std::string> out;
    for (const auto& c : shell.call_log())
      if (c.starts_with("show ") || c.starts_with("hide ")) out.push_back(c);
    return out;
  }
};

TEST_F(ScrollTest, StartRefusesRegionsOutsideTheSizeLimits) {
  const std::string small = "Choose a scrolling region at least 16 \u00d7 32 pixels";
  const std::string large =
      "Scrolling area must be at least 16 \u00d7 32 pixels and fit the editor's 64 megapixel limit";
  // The first two cases are one pixel short in width or height. The next two have an allowed
  // region that differs from the frame's own size. Then 16384 by 3907 gives 64,012,288 pixels,
  // just over 64 million, and the last two have a side of 16385 although their area is small.
  struct Case {
    uint32_t frame_width, frame_height, width, height;
    std::string message;
  } cases[] = {
      {15, 32, 15, 32, small},           {16, 31, 16, 31, small},
      {16, 32, 16, 33, small},           {17, 32, 16, 32, small},
      {16384, 3907, 16384, 3907, large}, {16385, 32, 16385, 32, large},
      {32, 16385, 32, 16385, large},
  };
  for (const auto& c : cases) {
    // Refused on the sizes alone, so the pixels are never needed.
    RgbaBitmap frame{c.frame_width, c.frame_height, {}};
    EXPECT_EQ(start_scrolling_session(app, frame, 1, {0, 0, c.width, c.height}), fail(c.message))
        << c.width << " x " << c.height;
    EXPECT_FALSE(scrolling_capture_active(app));
  }
  // Refusal comes before any window work, so no control window may be left behind.
  EXPECT_FALSE(shell.exists(kControl));
  EXPECT_EQ(status(), Json());

  // Exactly 16 by 32 is accepted, so the lower limits are inclusive.
  RgbaBitmap smallest = noise(16, 32, 1);
  EXPECT_EQ(start_scrolling_session(app, smallest, 1, {0, 0, 16, 32}), Status{});
  EXPECT_TRUE(scrolling_capture_active(app));
}

TEST_F(ScrollTest, StartShowsTheControlWindowAndSendsTheFirstStatus) {
  start_session();
  auto control = shell.window(kControl);
  ASSERT_TRUE(control);
  EXPECT_EQ(control->options.url, "index.html?view=scroll");
  EXPECT_EQ(control->options.title, "Brindlemoor Capture \u2014 Scrolling");
  EXPECT_EQ(control->options.width, 320u);
  EXPECT_EQ(control->options.height, 190u);
  EXPECT_TRUE(control->options.decorations && control->options.shadow &&
              control->options.always_on_top && control->options.skip_taskbar);
  EXPECT_FALSE(control->options.resizable || control->options.center || control->options.x);
  EXPECT_TRUE(control->state.visible && control->state.focused);
  EXPECT_EQ(payloads_of("scroll-status"), std::vector<std::string>{status_json(1, 100).dump()});
  EXPECT_EQ(status(), status_json(1, 100));

  // A second start leaves the running session and its window alone.
  RgbaBitmap other = noise(20, 40, 3);
  EXPECT_EQ(start_scrolling_session(app, other, 1, {0, 0, 20, 40}),
            fail("Finish the current scrolling capture first"));
  EXPECT_EQ(status(), status_json(1, 100));
  EXPECT_EQ(payloads_of("scroll-status").size(), 1u);
  EXPECT_EQ(session()->last_frame, rows_of(page, 0, 100));
}

TEST_F(ScrollTest, AStartWhoseWindowCannotShowLeavesNoSession) {
  // Each window step fails in turn, and each failed start must take its session back, or the next
  // pass would be refused as a second capture.
  for (const char* op : {"create", "show", "focus"}) {
    shell.inject_failure(op, std::string("cannot ") + op, kControl);
    RgbaBitmap frame = rows_of(page, 0, 100);
    EXPECT_EQ(start_scrolling_session(app, frame, 1, kRegion), fail(std::string("cannot ") + op));
    EXPECT_FALSE(scrolling_capture_active(app)) << op;
    shell.clear_failures();
  }
  EXPECT_TRUE(payloads_of("scroll-status").empty());

  // By the time the status is broadcast the window is already up, so this failure is reported to
  // the caller but the session is kept.
  shell.inject_failure("emit", "no pages");
  RgbaBitmap frame = rows_of(page, 0, 100);
  EXPECT_EQ(start_scrolling_session(app, frame, 1, kRegion), fail("no pages"));
  EXPECT_TRUE(scrolling_capture_active(app));  // only the news failed
}

TEST_F(ScrollTest, FramesFromASelectionAreStitchedAndFinishedIntoTheLibrary) {
  show_window("capture-old");
  EXPECT_EQ(error_of(call("begin_capture", {{"mode", "region"}, {"purpose", "scroll"}})), "");
  EXPECT_EQ(error_of(call("finish_region", {{"x", kRegion.x},
                                            {"y", kRegion.y},
                                            {"width", kRegion.width},
                                            {"height", kRegion.height},
                                            {"generation", pending()->generation}})),
            "");
  EXPECT_FALSE(state.capture.busy.load());  // a running session does not hold it
  EXPECT_EQ(status(), status_json(1, 100));
  EXPECT_TRUE(visible("capture-old") && visible(kControl));

  // Remembers the log length so that only the window moves made by this one frame are compared.
  auto before = shell.call_log().size();
  show_page(30);
  EXPECT_EQ(call("scroll_add_frame").value, status_json(2, 130, 30));
  // Hidden in registry order and shown again in the same order.
  auto log = shell.call_log();
  std::vector<std::string> moves;
  for (auto i = before; i < log.size(); ++i)
    if (log[i].starts_with("show ") || log[i].starts_with("hide ")) moves.push_back(log[i]);
  EXPECT_EQ(moves, (std::vector<std::string>{"hide capture-old", "hide scroll-control",
                                             "show capture-old", "show scroll-control"}));

  // The view moves from row 30 to row 55, so 25 rows are new and the other 75 overlap the last
  // frame. The height goes from 130 to 155, measured against the last frame and not the first.
  show_page(55);
  EXPECT_EQ(call("scroll_add_frame").value, status_json(3, 155, 25));
  EXPECT_EQ(status(), status_json(3, 155));
  ASSERT_TRUE(session());
  EXPECT_EQ(session()->stitched, rows_of(page, 0, 155));
  EXPECT_EQ(session()->last_frame, rows_of(page, 55, 100));
  EXPECT_EQ(payloads_of("scroll-status").size(), 1u);  // frames answer, they do not broadcast

  auto finished = call("scroll_finish");
  ASSERT_EQ(error_of(finished), "");
  EXPECT_FALSE(scrolling_capture_active(app));
  EXPECT_FALSE(state.capture.busy.load());
  EXPECT_FALSE(visible(kControl));
  const std::string id = finished.value["id"];
  EXPECT_EQ(finished.value["height"], 155);
  EXPECT_TRUE(shell.exists("capture-" + id));  // its page shows it once drawn
  EXPECT_FALSE(visible("main"));
  auto record = read_capture_record(app, id);
  ASSERT_TRUE(record);
  auto png = read_capture_image(record->path);
  ASSERT_TRUE(png);
  // Decoding the stored file and comparing it with the page shows that stitching, encoding and
  // saving kept every pixel.
  auto stored = decode_image_bytes(*png);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, rows_of(page, 0, 155));
  EXPECT_EQ(status(), Json());
}

TEST_F(ScrollTest, FinishWithPreviewsOffOpensTheEditorOnTheCapture) {
  ASSERT_TRUE(state.preferences.with([](Preferences& p) { p.show_previews = false; }));
  start_session();
  // Hidden beforehand, so that finding it visible at the end proves the finish brought it up.
  shell.hide("main");
  auto finished = call("scroll_finish");
  ASSERT_EQ(error_of(finished), "");
  const std::string id = finished.value["id"];
  EXPECT_EQ(payloads_of("captures-changed"), std::vector<std::string>{Json(id).dump()});
  EXPECT_FALSE(shell.exists("capture-" + id));
  EXPECT_TRUE(visible("main"));
  EXPECT_EQ(payloads_of("edit-capture"), std::vector<std::string>{Json(id).dump()});
}

// Each case breaks one step of adding a frame and checks that the session, its capturing mark and
// the visible windows are as before. A retry then has to succeed, which shows that nothing was
// left half done.
TEST_F(ScrollTest, AFrameThatCannotBeAddedLeavesTheSessionAsItWas) {
  struct Case {
    std::string name;
    std::function<void(ScrollTest&)> arrange;
    std::string message;
  } cases[] = {
      {"unmoved", [](ScrollTest&) {},
       "The selected area has not moved. Scroll it before adding another frame."},
      {"display gone", [](ScrollTest& t) { t.screen.set_displays({display(2, 0, 64, 160, true)}); },
       "Selected display is no longer available"},
      {"display list fails",
       [](ScrollTest& t) { t.screen.fail(screen::FakeOp::displays, "no randr"); }, "no randr"},
      {"grab fails", [](ScrollTest& t) { t.screen.fail(screen::FakeOp::grab, "no shm"); },
       "Could not capture scrolling frame: no shm"},
      {"display shrank",
       [](ScrollTest& t) { t.screen.set_displays({display(1, 0, 64, 120, true)}); },
       "Selected display or scaling changed during scrolling capture"},
      {"hide fails",
       [](ScrollTest& t) { t.shell.inject_failure("hide", "stuck", "scroll-control"); }, "stuck"},
  };
  for (const auto& c : cases) {
    ScrollTest& t = *this;
    start_session();
    show_window("capture-p");
    show_window("main");
    const auto before = session();
    c.arrange(t);
    EXPECT_EQ(error_of(call("scroll_add_frame")), c.message) << c.name;
    auto after = session();
    ASSERT_TRUE(after) << c.name;
    EXPECT_FALSE(after->capturing) << c.name;
    EXPECT_EQ(after->stitched, before->stitched) << c.name;
    EXPECT_EQ(after->frames, 1u) << c.name;
    EXPECT_TRUE(visible(kControl) && visible("capture-p") && visible("main")) << c.name;

    // All arranged faults are undone whichever case ran. The display list is restored before the
    // page is shown, because the pixels are set on display 1.
    shell.clear_failures();
    screen.clear_failure(screen::FakeOp::displays);
    screen.clear_failure(screen::FakeOp::grab);
    screen.set_displays({display(1, 0, kDisplayWidth, kDisplayHeight, true)});
    show_page(20);  // the user scrolls and tries again
    EXPECT_EQ(call("scroll_add_frame").value, status_json(2, 120, 20)) << c.name;
    // The loop needs a free slot: a session still running would make the next start fail.
    ASSERT_EQ(cancel_scrolling_capture(app), Status{});
  }
}

TEST_F(ScrollTest, AddFrameNeedsTheControlWindowAndASession) {
  EXPECT_EQ(error_of(call("scroll_add_frame")), "Scrolling controls are unavailable");
  start_session();
  // Cancelling hides the control window but does not destroy it, so the next command gets past the
  // window check and fails on the absent session instead.
  ASSERT_EQ(cancel_scrolling_capture(app), Status{});
  EXPECT_EQ(error_of(call("scroll_add_frame")), "No scrolling capture in progress");
  EXPECT_EQ(error_of(call("scroll_finish")), "No scrolling capture in progress");
  EXPECT_FALSE(state.capture.busy.load());
}

TEST_F(ScrollTest, WhileAFrameIsInFlightOtherFramesAndFinishWait) {
  start_session();
  show_page(40);
  // The gate has to be armed before the command starts, or the grab could run through before the
  // test gets to act.
  auto entered = gated.hold_next_grab();
  testing::AnswerCatcher first;
  ASSERT_TRUE(
      invoke_handler(gated_app, {"scroll_add_frame", Json::object(), kControl, first.reply()}));
  entered.wait();
  // Sent through the plain app, whose screen is not gated. It is refused because the capturing
  // mark lives in the shared state.
  EXPECT_EQ(error_of(call("scroll_add_frame")), "Already capturing a scrolling frame");
  EXPECT_EQ(error_of(call("scroll_finish")), "Wait for the current frame");
  // A refused finish must not leave the busy flag raised, as that would block later captures.
  EXPECT_FALSE(state.capture.busy.load());
  EXPECT_EQ(status(), status_json(1, 100));
  gated.release();
  EXPECT_EQ(first.wait().value, status_json(2, 140, 40));
  EXPECT_TRUE(visible(kControl));
}

TEST_F(ScrollTest, CancelDuringAGrabEndsItWithoutTouchingTheNextSession) {
  start_session();
  show_window("capture-p");
  auto entered = gated.hold_next_grab();
  testing::AnswerCatcher frame;
  ASSERT_TRUE(
      invoke_handler(gated_app, {"scroll_add_frame", Json::object(), kControl, frame.reply()}));
  entered.wait();
  EXPECT_EQ(call("scroll_cancel").value, Json());
  EXPECT_TRUE(visible("main"));
  EXPECT_FALSE(scrolling_capture_active(app));

  // A new session starts and has its own frame under way (its window hidden
  // for the grab) when the old grab comes back.
  start_session(10);
  set_capturing(true);
  ASSERT_TRUE(shell.hide(kControl));
  // The old grab now returns rows 10 to 109, a perfectly usable scrolled frame. It must be turned
  // down because its session is gone, not because of its pixels.
  gated.release();
  EXPECT_EQ(error_of(frame.wait()), "Scrolling capture was cancelled");
  auto present = session();
  ASSERT_TRUE(present);
  // The old frame's clean-up must tell the sessions apart: clearing this mark or showing the
  // control window would disturb the new session's own frame. The preview window belongs to
  // neither, so it is shown again.
  EXPECT_TRUE(present->capturing);
  EXPECT_EQ(present->frames, 1u);
  EXPECT_EQ(present->last_frame, rows_of(page, 10, 100));
  EXPECT_FALSE(visible(kControl));
  EXPECT_TRUE(visible("capture-p"));
}

TEST_F(ScrollTest, AWindowFailureAfterACancelLeavesTheNextSessionAlone) {
  start_session();
  show_window("capture-p");
  HookedShell hooked(shell);
  App hooked_app{state, hooked, runtime, screen, resources};
  hooked.label = kControl;
  // The hook acts on the fake shell directly, so its own hide of the control window does not come
  // back into the hook.
  hooked.during = [this] {
    // Cancelled and started again, with that session's own frame under way.
    ASSERT_EQ(cancel_scrolling_capture(app), Status{});
    start_session(10);
    set_capturing(true);
    ASSERT_TRUE(shell.hide(kControl));
  };
  EXPECT_EQ(run(scroll_add_frame(hooked_app)), fail("hide interrupted"));
  auto present = session();
  ASSERT_TRUE(present);
  EXPECT_TRUE(present->capturing);
  EXPECT_EQ(present->last_frame, rows_of(page, 10, 100));
  EXPECT_FALSE(visible(kControl));
  EXPECT_TRUE(visible("capture-p"));  // hidden for the grab, so shown again
}

TEST_F(ScrollTest, ClosingTheControlWindowCancelsAndTheWindowIsReused) {
  // The close request is routed to the real window event code, and a false result from
  // request_close means the window was kept.
  shell.set_window_event_handler(
      [this](const shell::WindowEvent& e) { return on_window_event(app, e); });
  shell.start_ui_thread();
  start_session();
  shell.hide("main");
  EXPECT_FALSE(shell.request_close(kControl));
  EXPECT_FALSE(scrolling_capture_active(app));
  EXPECT_TRUE(shell.exists(kControl));
  EXPECT_FALSE(visible(kControl));
  EXPECT_TRUE(visible("main"));

  // Closing it again with nothing running still brings the editor up.
  shell.hide("main");
  EXPECT_FALSE(shell.request_close(kControl));
  EXPECT_TRUE(visible("main"));

  start_session();
  EXPECT_TRUE(visible(kControl));
  // One broadcast for each of the two starts, while the log below holds a single create, so the
  // second start reused the hidden window.
  EXPECT_EQ(payloads_of("scroll-status").size(), 2u);
  size_t creates = 0;
  for (const auto& c : shell.call_log()) creates += c == "create scroll-control";
  EXPECT_EQ(creates, 1u);
}

TEST_F(ScrollTest, FinishRefusesWhileAnotherCaptureIsBusy) {
  start_session();
  state.capture.busy = true;
  EXPECT_EQ(error_of(call("scroll_finish")), "Finish the current capture first");
  // The flag belongs to the other capture, so a refused finish must leave it raised.
  EXPECT_TRUE(state.capture.busy.load());
  EXPECT_EQ(status(), status_json(1, 100));
}

TEST_F(ScrollTest, AFailedStoreHandsTheSessionBackForAnotherTry) {
  struct Case {
    std::string name;
    std::function<Result<CaptureRecord>(const App&, const RgbaBitmap&)> store;
  } cases[] = {
      {"refused",
       [](const App&, const RgbaBitmap&) -> Result<CaptureRecord> { return fail("disk full"); }},
      {"throws",
       [](const App&, const RgbaBitmap&) -> Result<CaptureRecord> { throw std::bad_alloc(); }},
  };
  for (const auto& c : cases) {
    start_session();
    show_page(30);
    ASSERT_EQ(error_of(call("scroll_add_frame")), "") << c.name;
    auto failed = finish_with(c.store);
    ASSERT_FALSE(failed) << c.name;
    // Running out of memory is an ordinary failure, like a refused write.
    EXPECT_EQ(failed.error(), c.name == "refused" ? "disk full" : "Out of memory");
    EXPECT_FALSE(state.capture.busy.load()) << c.name;
    EXPECT_TRUE(visible(kControl)) << c.name;
    auto back = session();
    ASSERT_TRUE(back) << c.name;
    EXPECT_EQ(back->stitched, rows_of(page, 0, 130)) << c.name;
    EXPECT_EQ(status(), status_json(2, 130)) << c.name;

    // The second try uses the real store. It succeeds only if the failed one gave back both the
    // session and the busy flag.
    auto stored = finish_with(write_new_capture);
    ASSERT_TRUE(stored) << c.name << ": " << stored.error();
    EXPECT_EQ(stored->height, 130u);
    EXPECT_FALSE(scrolling_capture_active(app));
  }
}

TEST_F(ScrollTest, AStoreThatFailsAfterACancelDoesNotBringTheSessionBack) {
  for (bool restart : {false, true}) {
    start_session();
    std::promise<void> entered, release;
    // The store signals that it has begun and then blocks, which gives the test a point where the
    // finish is under way but its outcome is open. The promises are captured by reference, and the
    // loop waits for the result before they go out of scope.
    auto stalled = [&](const App&, const RgbaBitmap&) -> Result<CaptureRecord> {
      entered.set_value();
      release.get_future().wait();
      return fail("disk full");
    };
    // Spawned on the runtime with a future so that this thread stays free to cancel and restart in
    // the meantime.
    auto done =
        asio::co_spawn(runtime.executor(), scroll_finish(app, services(stalled)), asio::use_future);
    entered.get_future().wait();
    // The session has left its slot while it is being stored, yet a cancel at this point must
    // still count, or the failed store would put the session back.
    EXPECT_FALSE(scrolling_capture_active(app));
    EXPECT_EQ(cancel_scrolling_capture(app), Status{});
    if (restart) start_session(50);
    release.set_value();
    auto failed = done.get();
    EXPECT_EQ(failed, fail("disk full")) << restart;
    // Without a restart nothing may be running; with one, the only session is the new one that
    // starts at row 50, not the old one from row 0.
    EXPECT_EQ(scrolling_capture_active(app), restart);
    if (restart) {
      EXPECT_EQ(session()->last_frame, rows_of(page, 50, 100));
    }
    ASSERT_EQ(cancel_scrolling_capture(app), Status{});
  }
}

// The checks are gathered in one flag and reported through the exit code, since failed
// expectations in the child would not reach the parent. Leaving with _Exit skips destructors,
// which would otherwise run against the broken lock.
TEST_F(ScrollTest, ABrokenSessionLockFailsEveryCommandButActiveAnswersFalse) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // In a child process: the broken lock stays broken for the rest of the process.
  EXPECT_EXIT(
      {
        start_session();
        try {
          // The guard is still held when the exception is thrown, and being unwound in that state
          // is what marks the lock as broken for all later users.
          auto slot = lock_scroll_session(app);
          throw std::runtime_error("failed inside");
        } catch (const std::runtime_error&) {
        }
        bool ok = !scrolling_capture_active(app);
        for (const char* name :
             {"scroll_add_frame", "scroll_finish", "scroll_cancel", "scroll_capture_status"})
          ok = ok && error_of(call(name)) == kPoisonedLock;
        RgbaBitmap frame = rows_of(page, 0, 100);
        ok = ok && start_scrolling_session(app, frame, 1, kRegion) == fail(kPoisonedLock);
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace bm
