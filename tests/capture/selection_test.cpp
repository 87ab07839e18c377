// The frozen-screen selection: its generation, its buffer, the overlay, and
// every way a selection ends.
#include <algorithm>

#include "capture_fixture.hpp"
#include "core/files.hpp"
#include "scrolling/session.hpp"

namespace bm {
namespace {

using testing::CaptureFixture;
using testing::CaptureWorld;

// One message answers two faults, a side shorter than 2 pixels and a region that reaches past the
// display.
constexpr const char* kTooSmall = "Select a region at least 2 \u00d7 2 pixels inside the screen";

struct SelectionTest : CaptureFixture {
  // A region selection of `purpose` on display 1 (64 x 48, under the pointer).
  uint32_t open_selection(const char* purpose = "normal") {
    // error_of gives an empty string for a command that succeeded. The checks here are EXPECT,
    // because gtest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_EQ(error_of(call("begin_capture", {{"mode", "region"}, {"purpose", purpose}})), "");
    auto p = pending();
    EXPECT_TRUE(p);
    // A return of 0 is not proof of failure, since 0 is a real generation after a wrap. The EXPECT
    // above is what reports a missing selection.
    return p ? p->generation : 0;
  }
  // Arguments for finish_region. The unsigned 32-bit parameters let a test send coordinates up to
  // 4294967295.
  Json region(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t generation) {
    return {{"x", x}, {"y", y}, {"width", w}, {"height", h}, {"generation", generation}};
  }
  // With nothing pending the command still answers with the Bytes kind, just an empty array, so
  // this helper also serves to check that a selection has ended.
  shell::Bytes bytes() {
    auto answer = call("pending_capture");
    EXPECT_EQ(answer.kind, shell::CommandAnswer::Kind::Bytes);
    return answer.bytes;
  }
};

// The 2 x 1 display keeps the whole answer small enough to spell out: 12 header bytes and two
// pixels of 4 bytes, 20 in all.
TEST_F(SelectionTest, ARegionCaptureFreezesTheDisplayAndWaitsHidden) {
  screen.set_displays({display(1, 0, 2, 1, true)});
  show_window("main");
  EXPECT_EQ(call("begin_capture", {{"mode", "region"}}).value, Json());
  ASSERT_TRUE(pending());
  EXPECT_EQ(pending()->generation, 1u);
  EXPECT_EQ(payloads_of("selection-capture"), std::vector<std::string>{"1"});
  EXPECT_TRUE(state.capture.busy.load());
  EXPECT_FALSE(visible("main"));

  auto overlay = shell.window("selection");
  ASSERT_TRUE(overlay);
  // begin_capture only places the overlay. It stays hidden until selection_ready arrives from the
  // overlay with the matching generation.
  EXPECT_FALSE(overlay->state.visible);
  EXPECT_EQ(overlay->state.outer, (shell::Rect{0, 0, 2, 1}));
  EXPECT_EQ(overlay->options.url, "index.html?view=selection");
  EXPECT_EQ(overlay->options.title, "Brindlemoor Capture \u2014 Select region");
  EXPECT_FALSE(overlay->options.decorations || overlay->options.shadow ||
               overlay->options.resizable || overlay->options.focus_on_show);
  EXPECT_TRUE(overlay->options.always_on_top && overlay->options.skip_taskbar);

  const auto p0 = screen::FakeScreen::pattern_pixel(1, 0, 0);
  const auto p1 = screen::FakeScreen::pattern_pixel(1, 1, 0);
  // The header is three little-endian 32-bit numbers: width 2, height 1 and generation 1. The
  // pixels follow directly, row by row.
  shell::Bytes expected = {2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  expected.insert(expected.end(), p0.begin(), p0.end());
  expected.insert(expected.end(), p1.begin(), p1.end());
  EXPECT_EQ(bytes(), expected);
  EXPECT_EQ(bytes(), expected);  // fetching does not consume it

  // The pending selection holds the busy flag, so even a capture that needs no selection is
  // refused.
  EXPECT_EQ(error_of(call("begin_capture", {{"mode", "screen"}})),
            "Finish the current capture first (Escape cancels).");
  EXPECT_EQ(error_of(call("cancel_region")), "");
  EXPECT_TRUE(bytes().empty());
}

TEST_F(SelectionTest, GrabsReuseOneKeptFrameBufferPerDisplaySize) {
  // Display 1 is 64 x 48 and under the pointer.
  const uint64_t frame_bytes = 64 * 48 * 4;
  // A full-screen capture gives its grab buffer back to the pool when done, leaving one buffer of
  // 64 * 48 * 4 = 12288 bytes.
  EXPECT_EQ(error_of(call("begin_capture", {{"mode", "screen"}})), "");
  EXPECT_EQ(state.capture.frames.frames(), 1u);
  EXPECT_EQ(state.capture.frames.bytes(), frame_bytes);
  // Taking the buffer out and returning it is only a way to learn its address, which identifies
  // the same memory in the checks below.
  RgbaBitmap kept = state.capture.frames.take(64, 48);
  const uint8_t* memory = kept.pixels.data();
  state.capture.frames.give_back(std::move(kept));

  // The frozen screen of a region capture is that buffer, and comes back to
  // the pool however the selection ends.
  open_selection();
  // The pending selection now owns the buffer, so the pool is empty until the selection ends.
  EXPECT_EQ(state.capture.frames.frames(), 0u);
  {
    // Only the address leaves the callback, and it is compared but never read through. The
    // assertion after it covers both a failed call and an empty slot.
    auto frozen = state.capture.with_selection([](const std::optional<PendingSelection>& slot) {
      return slot ? slot->image.pixels.data() : nullptr;
    });
    ASSERT_TRUE(frozen && *frozen);
    EXPECT_EQ(*frozen, memory);
  }
  EXPECT_EQ(error_of(call("cancel_region")), "");
  EXPECT_EQ(state.capture.frames.frames(), 1u);
  const uint32_t generation = open_selection();
  // Finishing crops 8 x 8 pixels out of the frozen screen. The pool must afterwards hold the
  // full-size frame alone, with no buffer for the crop beside it.
  EXPECT_EQ(error_of(call("finish_region", region(1, 1, 8, 8, generation))), "");
  EXPECT_EQ(state.capture.frames.frames(), 1u);
  EXPECT_EQ(state.capture.frames.bytes(), frame_bytes);
  EXPECT_EQ(error_of(call("begin_capture", {{"mode", "screen"}})), "");
  EXPECT_EQ(state.capture.frames.bytes(), frame_bytes);
  // The same address after a cancelled selection, a finished one and another screen capture shows
  // that none of them allocated a new frame.
  EXPECT_EQ(state.capture.frames.take(64, 48).pixels.data(), memory);
}

TEST_F(SelectionTest, PrepareSelectionWarmsTheOverlayAtThePrimaryDisplaysSize) {
  // Display 2 (32 x 24 at x 64) is the primary one.
  EXPECT_EQ(error_of(call("prepare_selection")), "Not a selection window");
  // The third argument of call is the window the command comes from. prepare_selection refuses a
  // call that does not come from the selection overlay, as the check above shows.
  auto answer = call("prepare_selection", Json::object(), "selection");
  EXPECT_EQ(answer.value, (Json{{"width", 32}, {"height", 24}}));
  auto overlay = shell.window("selection");
  ASSERT_TRUE(overlay);
  EXPECT_FALSE(overlay->state.visible);
  EXPECT_EQ(overlay->state.outer, (shell::Rect{64, 0, 32, 24}));
  // A grab buffer, and one for the answer that carries a frozen screen to
  // the page (a 12-byte header and the pixels).
  EXPECT_EQ(state.capture.frames.frames(), 2u);
  // 3072 bytes for the grab and 12 + 3072 for the answer, 6156 together.
  EXPECT_EQ(state.capture.frames.bytes(), 32u * 24 * 4 + 12 + 32u * 24 * 4);
  EXPECT_FALSE(pending());
  EXPECT_FALSE(state.capture.busy.load());

  // During a selection the overlay stays where the capture put it.
  open_selection();
  // The answer still gives the primary display's 32 x 24, although the overlay covers display 1 at
  // 64 x 48. Moving the window here would pull it off the screen being selected.
  EXPECT_EQ(call("prepare_selection", Json::object(), "selection").value,
            (Json{{"width", 32}, {"height", 24}}));
  EXPECT_EQ(shell.window("selection")->state.outer, (shell::Rect{0, 0, 64, 48}));
  ASSERT_TRUE(pending());
}

TEST_F(SelectionTest, WarmSelectionRendersTheHiddenOverlayOnlyWhenNoCaptureShowsIt) {
  // Counts afresh in the shell's call log each time it is called, so a second warm-up would show
  // as 2.
  auto warmed = [&] { return std::ranges::count(shell.call_log(), "prepare_to_show selection"); };
  EXPECT_EQ(error_of(call("warm_selection", Json::object(), "main")), "Not a selection window");
  ASSERT_EQ(error_of(call("prepare_selection", Json::object(), "selection")), "");
  ASSERT_EQ(error_of(call("warm_selection", Json::object(), "selection")), "");
  EXPECT_EQ(warmed(), 1);
  EXPECT_FALSE(shell.window("selection")->state.visible);

  // A capture under way shows the overlay itself; a late warm-up leaves it be.
  open_selection();
  // The late call succeeds and does nothing; the count staying at 1 is what proves it.
  ASSERT_EQ(error_of(call("warm_selection", Json::object(), "selection")), "");
  EXPECT_EQ(warmed(), 1);
  ASSERT_TRUE(pending());
}

TEST_F(SelectionTest, TheGenerationWrapsFromTheLastNumberToZero) {
  // The counter is raised before it is used, so the largest 32-bit value leads to generation 0.
  // Zero must therefore work as an ordinary generation and cannot stand for "no selection".
  state.capture.selection_generation = 4294967295u;
  EXPECT_EQ(open_selection(), 0u);
  EXPECT_EQ(payloads_of("selection-capture"), std::vector<std::string>{"0"});
  auto header = bytes();
  // Must stop the test on a short answer, because the next check forms iterators up to byte 12.
  ASSERT_GE(header.size(), 12u);
  EXPECT_EQ(std::vector<uint8_t>(header.begin() + 8, header.begin() + 12),
            (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(error_of(call("finish_region", region(0, 0, 2, 2, 0))), "");
  EXPECT_EQ(open_selection(), 1u);
}

TEST_F(SelectionTest, SelectionReadyShowsOnlyTheOverlayOfThePendingGeneration) {
  const uint32_t g = open_selection();
  // The arguments are parsed before the calling window is checked: "main" is the wrong window too,
  // yet the missing key is what gets reported.
  EXPECT_EQ(error_of(call("selection_ready", Json::object(), "main")),
            "invalid args `generation` for command `selection_ready`: command selection_ready "
            "missing required key generation");
  EXPECT_EQ(error_of(call("selection_ready", {{"generation", g}}, "capture-x")),
            "Not a selection window");
  // A generation that is not the pending one is no error. The call succeeds with null and leaves
  // the overlay hidden, so a late page cannot reveal the wrong screen.
  EXPECT_EQ(call("selection_ready", {{"generation", g + 1}}, "selection").value, Json());
  EXPECT_FALSE(visible("selection"));

  // A failed show must not end the selection. It stays pending, and the same call succeeds once
  // the failure is cleared.
  shell.inject_failure("show", "cannot show", "selection");
  EXPECT_EQ(error_of(call("selection_ready", {{"generation", g}}, "selection")), "cannot show");
  EXPECT_TRUE(pending());
  shell.clear_failures();

  EXPECT_EQ(call("selection_ready", {{"generation", g}}, "selection").value, Json());
  auto overlay = shell.state("selection");
  ASSERT_TRUE(overlay);
  EXPECT_TRUE(overlay->visible);
  EXPECT_TRUE(overlay->focused);
}

// The order is pending selection, then generation, then size and bounds. The first row breaks both
// of the last two, 1 x 1 pixels with generation g + 1, and must get the generation message.
TEST_F(SelectionTest, FinishRegionChecksInOrderAndAFailedCheckKeepsTheSelection) {
  EXPECT_EQ(error_of(call("finish_region", region(0, 0, 4, 4, 1))), "No pending capture");
  const uint32_t g = open_selection();  // 64 x 48
  // The rows with 4294967295 guard against overflow: in 32 bits, 4294967295 + 2 wraps to 1 and
  // would look as if it were inside the display. The last two rows go one pixel too far, 63 + 2 =
  // 65 over 64 and 47 + 2 = 49 over 48.
  struct Case {
    Json args;
    std::string message;
  } cases[] = {
      {region(0, 0, 1, 1, g + 1), "This capture has already ended"},
      {region(0, 0, 1, 10, g), kTooSmall},
      {region(0, 0, 10, 1, g), kTooSmall},
      {region(4294967295u, 0, 2, 2, g), kTooSmall},
      {region(0, 4294967295u, 2, 2, g), kTooSmall},
      {region(63, 0, 2, 2, g), kTooSmall},
      {region(0, 47, 2, 2, g), kTooSmall},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(call("finish_region", c.args)), c.message) << c.args;
    // After a refusal the user can still drag another region, so both the selection and the busy
    // flag have to survive each row.
    EXPECT_TRUE(pending()) << c.args;
    EXPECT_TRUE(state.capture.busy.load()) << c.args;
  }
  // The accepted counterpart at the edge: 62 + 2 = 64 and 46 + 2 = 48 touch the border exactly.
  // Success consumes the selection, so repeating the call finds nothing pending.
  EXPECT_EQ(error_of(call("finish_region", region(62, 46, 2, 2, g))), "");
  EXPECT_EQ(error_of(call("finish_region", region(62, 46, 2, 2, g))), "No pending capture");
}

TEST_F(SelectionTest, ANormalFinishSavesTheCropRemembersItAndPreviewsIt) {
  RgbaBitmap pixels{64, 48, std::vector<uint8_t>(64 * 48 * 4)};
  // Each pixel stores its own position, x in red and y in green. At i = 1812 the pixel number is
  // 453, which gives x = 453 % 64 = 5 and y = 453 / 64 = 7.
  for (size_t i = 0; i < pixels.pixels.size(); i += 4) {
    pixels.pixels[i] = uint8_t(i / 4 % 64);      // x
    pixels.pixels[i + 1] = uint8_t(i / 4 / 64);  // y
    pixels.pixels[i + 3] = 255;
  }
  screen.set_display_pixels(1, pixels);
  show_window("main");
  show_window("capture-old");
  const uint32_t g = open_selection();
  EXPECT_FALSE(visible("capture-old"));

  EXPECT_EQ(call("finish_region", region(5, 7, 3, 2, g)).value, Json());
  // The first field is the display, the rest are the region as it was sent.
  EXPECT_EQ(last_region(), (LastRegion{1, 5, 7, 3, 2}));
  EXPECT_FALSE(state.capture.busy.load());
  EXPECT_FALSE(visible("selection"));
  EXPECT_FALSE(visible("main"));  // a saved capture keeps the editor away
  // Previews hidden for the selection come back, unlike the editor.
  EXPECT_TRUE(visible("capture-old"));
  EXPECT_EQ(payloads_of("selection-reset").size(), 1u);
  EXPECT_TRUE(bytes().empty());

  auto ids = previews();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_TRUE(shell.exists("capture-" + ids[0]));
  // The event payload is JSON text, so the id is expected with its quotes.
  EXPECT_EQ(payloads_of("captures-changed"), std::vector<std::string>{Json(ids[0]).dump()});
  auto record = read_capture_record(app, ids[0]);
  ASSERT_TRUE(record);
  // Reads the image back from the path in the record, so the crop is checked as it was stored and
  // not as it was in memory.
  auto png = read_capture_image(record->path);
  ASSERT_TRUE(png);
  auto stored = decode_image_bytes(*png);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->width, 3u);
  ASSERT_EQ(stored->height, 2u);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 3; ++x) {
      const uint8_t* p = &stored->pixels[(y * 3 + x) * 4];
      // The crop starts at (5, 7), so its first pixel holds 5 and 7 and its last one, at (2, 1),
      // holds 7 and 8.
      EXPECT_EQ(p[0], 5 + x);
      EXPECT_EQ(p[1], 7 + y);
    }
}

TEST_F(SelectionTest, AFinishThatCannotGoOnReportsItAndBringsTheEditorBack) {
  // The scroll row fails on height alone, as 20 is wide enough but below 32. The record row fails
  // because no recording options were set before the selection.
  struct Case {
    const char* purpose;
    bool block_library;
    std::string event;
    uint32_t size;
    std::string message;  // empty: the library's own text
  } cases[] = {
      {"normal", true, "capture-error", 40, ""},
      {"scroll", false, "capture-error", 20,
       "Choose a scrolling region at least 16 \u00d7 32 pixels"},
      {"record", false, "recording-error", 40, "Recording options were lost"},
  };
  for (const auto& c : cases) {
    // Every case needs its own world, since a finish uses up the selection and a blocked library
    // would spoil the next case.
    CaptureWorld t;
    (void)t.state.capture.set_last_region(LastRegion{9, 1, 1, 2, 2});
    EXPECT_EQ(t.error_of(t.call("begin_capture", {{"mode", "region"}, {"purpose", c.purpose}})),
              "");
    const uint32_t g = t.pending()->generation;
    // Blocked only once the selection is open, so that the failure is met by finish_region and not
    // by begin_capture.
    if (c.block_library) testing::block_library(t.home.root());
    const std::string message = t.error_of(
        t.call("finish_region",
               {{"x", 0}, {"y", 0}, {"width", c.size}, {"height", c.size}, {"generation", g}}));
    if (c.message.empty()) {
      // The wording belongs to the library, so only its presence is checked here. The event below
      // must still carry the same text.
      EXPECT_NE(message, "") << c.purpose;
    } else {
      EXPECT_EQ(message, c.message) << c.purpose;
    }
    EXPECT_EQ(t.payloads_of(c.event), std::vector<std::string>{Json(message).dump()}) << c.purpose;
    EXPECT_TRUE(t.visible("main")) << c.purpose;
    EXPECT_FALSE(t.state.capture.busy.load()) << c.purpose;
    EXPECT_FALSE(t.pending()) << c.purpose;
    // The region set beforehand is on display 9, which no case selects, so any overwrite would
    // show.
    EXPECT_EQ(t.last_region(), (LastRegion{9, 1, 1, 2, 2})) << c.purpose;
  }
}

TEST_F(SelectionTest, AScrollFinishStartsTheScrollingCaptureAndKeepsTheLastRegion) {
  show_window("main");
  (void)state.capture.set_last_region(LastRegion{9, 1, 1, 2, 2});
  const uint32_t g = open_selection("scroll");
  // 20 x 40 is above the 16 x 32 minimum for scrolling.
  EXPECT_EQ(call("finish_region", region(3, 4, 20, 40, g)).value, Json());
  EXPECT_TRUE(scrolling_capture_active(app));
  EXPECT_TRUE(visible("scroll-control"));
  EXPECT_FALSE(visible("main"));
  // The busy flag is already released while the scrolling session runs. The refusal below thus
  // comes from the session itself, with its own message.
  EXPECT_FALSE(state.capture.busy.load());
  EXPECT_EQ(last_region(), (LastRegion{9, 1, 1, 2, 2}));
  EXPECT_EQ(error_of(call("begin_capture", {{"mode", "region"}})),
            "Finish the scrolling capture before taking another capture");
  ASSERT_TRUE(cancel_scrolling_capture(app));
}

TEST_F(SelectionTest, CancelWithAnOldGenerationLeavesTheSelectionAlone) {
  // Starting from 7 makes the new selection 8, so that 7 is a plausible number from the selection
  // before it.
  state.capture.selection_generation = 7;
  const uint32_t g = open_selection();
  ASSERT_EQ(g, 8u);
  ASSERT_EQ(error_of(call("selection_ready", {{"generation", g}}, "selection")), "");
  // Succeeds with null although nothing is cancelled: a late cancel must not close a newer
  // selection.
  EXPECT_EQ(call("cancel_region", {{"generation", 7}}).value, Json());
  EXPECT_TRUE(pending());
  EXPECT_TRUE(visible("selection"));
  EXPECT_TRUE(state.capture.busy.load());
  EXPECT_TRUE(payloads_of("selection-reset").empty());
}

TEST_F(SelectionTest, CancelWithoutAGenerationAlwaysResetsAndRestores) {
  // No selection is opened in these cases; the state a capture leaves behind is set by hand.
  // Without a generation the command cleans up regardless.
  struct Case {
    bool overlay_exists;
    bool main_was_visible;
  } cases[] = {{true, true}, {true, false}, {false, true}};
  for (const auto& c : cases) {
    CaptureWorld t;
    if (c.overlay_exists) {
      ASSERT_TRUE(ensure_selection_window(t.app));
    }
    t.show_window("capture-p");
    ASSERT_TRUE(t.shell.hide("capture-p"));
    t.state.capture.restore_main_after_capture = c.main_was_visible;
    t.state.capture.busy = true;
    // A null generation counts as none given.
    EXPECT_EQ(t.call("cancel_region", {{"generation", nullptr}}).value, Json());
    // The reset event is expected only where an overlay exists to receive it.
    EXPECT_EQ(t.payloads_of("selection-reset").size(), c.overlay_exists ? 1u : 0u);
    EXPECT_TRUE(t.visible("capture-p"));
    EXPECT_EQ(t.visible("main"), c.main_was_visible);
    EXPECT_FALSE(t.state.capture.busy.load());
    EXPECT_TRUE(t.payloads_of("recording-cancelled").empty());
  }
}

TEST_F(SelectionTest, CancellingARecordSelectionDropsTheRecordingOptions) {
  ASSERT_TRUE(state.recording.set_pending_options(Options{}));
  state.recording.from_selection = true;
  const uint32_t g = open_selection("record");
  EXPECT_EQ(call("cancel_region", {{"generation", g}}).value, Json());
  // value() unwraps the result of reading under the lock; what must be empty is the optional
  // inside.
  EXPECT_FALSE(state.recording.pending_options().value());
  EXPECT_EQ(payloads_of("recording-cancelled").size(), 1u);
  EXPECT_EQ(payloads_of("open-recorder").size(), 1u);
  EXPECT_TRUE(visible("main"));
  EXPECT_FALSE(state.capture.busy.load());
}

TEST_F(SelectionTest, BrokenLocksAreTheCommandsFailure) {
  const uint32_t g = open_selection("record");
  // The recording lock is broken first and the selection lock later, because the first half needs
  // a working selection lock to show that the cancel went through.
  state_lock(state, "pending_recording").poison_for_test();
  // The selection itself is still cancelled before the options are met.
  EXPECT_EQ(error_of(call("cancel_region", {{"generation", g}})), kPoisonedLock);
  EXPECT_FALSE(pending());
  EXPECT_FALSE(state.capture.busy.load());

  state_lock(state, "pending_selection").poison_for_test();
  for (const char* name : {"cancel_region", "pending_capture"})
    EXPECT_EQ(error_of(call(name)), kPoisonedLock) << name;
  // The arguments and the window are valid here, so the broken lock is the first thing that can
  // fail.
  EXPECT_EQ(error_of(call("selection_ready", {{"generation", 1}}, "selection")), kPoisonedLock);
  EXPECT_EQ(error_of(call("finish_region", region(0, 0, 2, 2, 1))), kPoisonedLock);
}

}  // namespace
}  // namespace bm
