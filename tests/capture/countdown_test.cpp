// Delayed captures: ticks to the countdown window, its state, and cancels by
// generation, from the page and from a second request.
#include "capture_fixture.hpp"

namespace bm {
namespace {

using testing::CaptureFixture;

// Runs the delay commands against a fake shell and screen, then reads back what was announced,
// shown and grabbed. With call() the countdown and its grab are over when it returns, so results
// can be read at once. Tests that step in halfway use start(), set the tick length themselves,
// wait for a sign that the countdown is under way, act, and then wait() on the request before
// trusting the final counts. The countdown's generation ties these steps together: it is in the
// state, in each tick checked here, and in the cancel command.
struct CountdownTest : CaptureFixture {
  // The state is null when no countdown runs. A failed read gives false as well, so false alone
  // does not prove that the state could be read.
  bool counting() {
    auto s = delayed_capture_state(app);
    return s && !s->is_null();
  }
  // Call this only while counting() holds: the result is dereferenced unchecked, and a null state
  // has no generation to read.
  uint32_t current_generation() {
    return (*delayed_capture_state(app))["generation"].get<uint32_t>();
  }
  // Returns the ticks in the order they were sent, from all countdowns of this shell. A test with
  // more than one countdown has to split them by generation or remember how many there were
  // before.
  std::vector<shell::SentEvent> ticks() {
    std::vector<shell::SentEvent> out;
    for (const auto& e : shell.sent_events())
      if (e.event == "countdown-tick") out.push_back(e);
    return out;
  }
};

TEST_F(CountdownTest, ThreeSecondsTickThreeTwoOneToTheCountdownWindowThenGrab) {
  show_window("main");
  // The counter is an unsigned 32-bit number, so 4294967295 + 1 gives 0. Generation 0 is therefore
  // an ordinary countdown and must not be taken to mean that none runs.
  state.capture.countdown_generation = 4294967295u;  // the next countdown wraps to 0
  ASSERT_EQ(error_of(call("begin_capture", {{"mode", "screen"}, {"delaySeconds", 3}})), "");
  auto sent = ticks();
  ASSERT_EQ(sent.size(), 3u);
  // i = 0, 1, 2 expects 3, 2, 1 seconds. No tick is sent for zero: the grab comes instead.
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i].target, std::optional<std::string>("countdown"));
    // Comparing the dumped text pins the whole payload, so an added or missing field fails too.
    EXPECT_EQ(sent[i].payload.dump(),
              Json({{"generation", 0}, {"mode", "screen"}, {"remainingSeconds", 3 - i}}).dump());
  }
  EXPECT_EQ(grabs(), 1u);
  EXPECT_EQ(call("delayed_capture_state").value, Json());

  // The window still exists after the grab. It is hidden, not destroyed, so a later countdown can
  // use it again.
  auto window = shell.window("countdown");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->options.url, "index.html?view=countdown");
  EXPECT_EQ(window->options.title, "Brindlemoor Capture \u2014 Countdown");
  EXPECT_EQ(window->options.width, 220u);
  EXPECT_EQ(window->options.height, 116u);
  EXPECT_TRUE(window->options.center);
  EXPECT_FALSE(window->options.decorations || window->options.resizable ||
               window->options.focus_on_show);
  EXPECT_TRUE(window->options.always_on_top && window->options.skip_taskbar);
  EXPECT_FALSE(window->state.visible);  // the grab hid it with the others
}

// Made beforehand (as once the main page has loaded), the window's page gets
// each countdown's first second before the window shows, so its first
// picture holds it; made on first use, the page asks for the state itself.
TEST_F(CountdownTest, AWindowMadeBeforehandHasItsFirstSecondBeforeItShows) {
  // Both passes share one shell, so its logs keep growing; each pass measures from the sizes it
  // found at its start.
  for (bool beforehand : {true, false}) {
    SCOPED_TRACE(beforehand ? "made beforehand" : "made on first use");
    if (beforehand) {
      ASSERT_TRUE(shell.create(capture_countdown_window_options()));
    }
    const size_t calls_before = shell.call_log().size();
    const size_t ticks_before = ticks().size();
    std::optional<size_t> calls_at_first_tick;
    // The sink runs as an event is sent and notes how many shell calls were logged before this
    // pass's first tick. Later ticks leave the number alone.
    shell.set_event_sink([&](const shell::SentEvent& e) {
      if (e.event == "countdown-tick" && !calls_at_first_tick)
        calls_at_first_tick = shell.call_log().size();
    });
    ASSERT_EQ(error_of(call("begin_capture", {{"mode", "screen"}, {"delaySeconds", 3}})), "");
    // The sink holds references to locals of this pass, so it is removed before they go out of
    // scope.
    shell.set_event_sink({});
    const auto log = shell.call_log();
    const auto shown = std::find(log.begin() + calls_before, log.end(), "show countdown");
    ASSERT_NE(shown, log.end());
    ASSERT_TRUE(calls_at_first_tick);
    // The index of the show call equals the number of calls logged before it. If the tick saw 5
    // calls and the show is at index 5, the tick came first (5 >= 5); had the show been logged
    // already, the tick would have seen at least 6.
    EXPECT_EQ(static_cast<size_t>(shown - log.begin()) >= *calls_at_first_tick, beforehand);
    EXPECT_EQ(ticks().at(ticks_before).payload["remainingSeconds"], 3);
    // Without this the second pass would find a window and no longer test first use.
    ASSERT_TRUE(shell.destroy("countdown"));
  }
}

TEST_F(CountdownTest, StateBetweenTicksIsTheLastAnnouncedSecondWithTheMode) {
  // A whole second per tick leaves time to read the state before 5 becomes 4.
  resources.timings.countdown_tick = std::chrono::milliseconds(1000);
  (void)state.capture.set_last_region(LastRegion{1, 0, 0, 4, 4});
  // This command is given no mode; the state must still name one, "repeat-region".
  auto request = start("repeat_last_region", {{"delaySeconds", 5}});
  wait_until([&] { return counting(); });
  EXPECT_EQ(call("delayed_capture_state").value.dump(),
            R"({"generation":1,"mode":"repeat-region","remainingSeconds":5})");
  EXPECT_EQ(error_of(call("cancel_delayed_capture", {{"generation", 1}})), "");
  EXPECT_EQ(error_of(request.wait()), "");
}

TEST_F(CountdownTest, CancelByGenerationHidesTheWindowAndTakesNothing) {
  // Ten steps of 200 ms make about two seconds, enough for the checks below to run while the
  // countdown is alive.
  resources.timings.countdown_tick = std::chrono::milliseconds(200);
  auto request = start("begin_capture", {{"mode", "region"}, {"delaySeconds", 10}});
  // Both are needed: the state can be set before the window is up, and then the later check that
  // the window is hidden would prove nothing.
  wait_until([&] { return counting() && visible("countdown"); });
  const uint32_t g = current_generation();

  // A generation that is not the current one gets the same null answer as a real cancel, so only
  // the state and the busy flag show that nothing happened.
  EXPECT_EQ(call("cancel_delayed_capture", {{"generation", g + 1}}).value, Json());
  EXPECT_TRUE(counting());
  EXPECT_TRUE(state.capture.busy.load());

  EXPECT_EQ(call("cancel_delayed_capture", {{"generation", g}}).value, Json());
  // The window and the busy flag are checked before wait(): the cancel command itself has to clear
  // them, not the request when it wakes up.
  EXPECT_FALSE(visible("countdown"));
  EXPECT_FALSE(state.capture.busy.load());
  EXPECT_EQ(payloads_of("capture-cancelled").size(), 1u);
  // A cancelled request ends without an error. Only after this wait does a grab count of zero
  // prove that none will follow.
  EXPECT_EQ(error_of(request.wait()), "");
  EXPECT_EQ(grabs(), 0u);
  EXPECT_FALSE(pending());

  // Finished: the same generation again changes nothing.
  EXPECT_EQ(call("cancel_delayed_capture", {{"generation", g}}).value, Json());
  EXPECT_EQ(payloads_of("capture-cancelled").size(), 1u);
  // And a new request is accepted at once.
  EXPECT_EQ(error_of(call("begin_capture", {{"mode", "screen"}, {"delaySeconds", 0}})), "");
}

// A second begin_capture during a countdown acts as a cancel and answers without an error. The
// delay of 99 is not an allowed one, so the empty error also shows that the delay is not checked
// on this path.
TEST_F(CountdownTest, ASecondRequestCancelsTheCountdownWhateverItAsks) {
  resources.timings.countdown_tick = std::chrono::milliseconds(200);
  auto first = start("begin_capture", {{"mode", "screen"}, {"delaySeconds", 3}});
  wait_until([&] { return counting(); });
  // A repeat without a last region is refused before it could claim anything.
  EXPECT_EQ(error_of(call("begin_capture", {{"mode", "repeat-region"}})),
            "Capture a region first to repeat it");
  EXPECT_TRUE(counting());
  // Mode, delay and purpose of the second request are not used at all.
  EXPECT_EQ(error_of(call("begin_capture",
                          {{"mode", "region"}, {"delaySeconds", 99}, {"purpose", "record"}})),
            "");
  EXPECT_FALSE(counting());
  EXPECT_EQ(error_of(first.wait()), "");
  // Neither request took a picture: the first was cancelled and the second did nothing but cancel
  // it.
  EXPECT_EQ(grabs(), 0u);
  EXPECT_FALSE(state.capture.busy.load());
}

TEST_F(CountdownTest, AfterACancelOnlyTheNewCountdownGrabsAndReusesTheWindow) {
  resources.timings.countdown_tick = std::chrono::milliseconds(200);
  auto first = start("begin_capture", {{"mode", "screen"}, {"delaySeconds", 3}});
  // Its first tick goes out once its window is shown: the window to reuse.
  wait_until([&] { return !ticks().empty(); });
  // Read while the first countdown still runs, since the state has no generation once it is
  // cancelled.
  const uint32_t old = current_generation();
  ASSERT_EQ(error_of(call("cancel_delayed_capture", {{"generation", old}})), "");
  // Started before the first request has been waited for, so the old countdown may still be asleep
  // when the new one begins. It has to see that it is no longer the current one, although a
  // countdown is running again.
  auto second = start("begin_capture", {{"mode", "screen"}, {"delaySeconds", 3}});
  EXPECT_EQ(error_of(first.wait()), "");
  EXPECT_EQ(error_of(second.wait()), "");
  EXPECT_EQ(grabs(), 1u);
  // The old countdown stopped at its next check; the new one ran its course.
  std::vector<uint32_t> old_ticks, new_ticks;
  // Both countdowns send the same event to the same window, so the generation is what separates
  // their ticks.
  for (const auto& t : ticks())
    (t.payload["generation"] == old ? old_ticks : new_ticks)
        .push_back(t.payload["remainingSeconds"].get<uint32_t>());
  // A second old tick, as in {3, 2}, would mean the cancelled countdown had gone on.
  EXPECT_TRUE(old_ticks.empty() || old_ticks == std::vector<uint32_t>{3});
  EXPECT_EQ(new_ticks, (std::vector<uint32_t>{3, 2, 1}));
  auto log = shell.call_log();
  EXPECT_EQ(std::ranges::count(log, "create countdown"), 1);
  EXPECT_TRUE(std::ranges::any_of(
      log, [](const std::string& l) { return l.starts_with("set_position countdown"); }));
}

TEST_F(CountdownTest, TheDelayComesFromTheRequestElseFromThePreferences) {
  // In turn: a requested 0 overrides a preference of 5, a missing delay takes the preference of 3,
  // and a preference of 0 grabs at once.
  struct Case {
    Json args;
    uint32_t preference;
    bool counts_down;
  } cases[] = {{{{"mode", "screen"}, {"delaySeconds", 0}}, 5, false},
               {{{"mode", "screen"}}, 3, true},
               {{{"mode", "screen"}}, 0, false}};
  for (const auto& c : cases) {
    // A world of its own for each case, or a window left by an earlier countdown would make
    // exists("countdown") true.
    testing::CaptureWorld t;
    ASSERT_TRUE(
        t.state.preferences.with([&](Preferences& p) { p.capture_delay_seconds = c.preference; }));
    EXPECT_EQ(t.error_of(t.call("begin_capture", c.args)), "") << c.args;
    EXPECT_EQ(t.shell.exists("countdown"), c.counts_down) << c.args;
    EXPECT_EQ(t.grabs(), 1u) << c.args;
  }
}

TEST_F(CountdownTest, AWindowThatCannotBeShownFailsTheRequestAndLeavesNothing) {
  // Makes only the creation of the countdown window fail; its text must reach the caller
  // unchanged.
  shell.inject_failure("create", "no countdown window", "countdown");
  EXPECT_EQ(error_of(call("begin_capture", {{"mode", "screen"}, {"delaySeconds", 5}})),
            "no countdown window");
  // The failed request has to give up its claim and its countdown state, or later requests would
  // find a capture in progress.
  EXPECT_FALSE(state.capture.busy.load());
  EXPECT_FALSE(counting());
  EXPECT_TRUE(ticks().empty());
  EXPECT_EQ(grabs(), 0u);
}

TEST_F(CountdownTest, ABrokenCountdownLockIsTheCommandsFailure) {
  state_lock(state, "delayed_capture").poison_for_test();
  EXPECT_EQ(error_of(call("delayed_capture_state")), kPoisonedLock);
  EXPECT_EQ(error_of(call("cancel_delayed_capture", {{"generation", 1}})), kPoisonedLock);
  EXPECT_EQ(error_of(call("begin_capture", {{"mode", "screen"}, {"delaySeconds", 3}})),
            kPoisonedLock);
  // The error must not leave the flag set, or later captures would be refused as busy.
  EXPECT_FALSE(state.capture.busy.load());
}

}  // namespace
}  // namespace bm
