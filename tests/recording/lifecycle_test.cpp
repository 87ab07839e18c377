// The life of a recording on the fake shell and screen: session and stop
// requests, start checks, launch and its windows, the thread's outcomes,
// status, save-as, the close guard, quit and the start-up clean-up.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <new>
#include <system_error>
#include <thread>

#include "app/paths.hpp"
#include "capture/countdown.hpp"
#include "main/editor.hpp"
#include "main/entry.hpp"
#include "main/shell_world.hpp"
#include "main/startup.hpp"
#include "recording/clock.hpp"
#include "recording/library.hpp"
#include "recording/save_as.hpp"
#include "recording/session.hpp"
#include "recording/start.hpp"
#include "recording/status.hpp"
#include "recording/thread.hpp"
#include "recording/windows.hpp"

namespace bm::testing {
namespace {

const std::vector<std::string> kProgram = {"brindlemoor-capture"};
// Options that pass the start checks, which refuse 25 frames per second and a width of 1000.
const Json kMp4 = {{"format", "mp4"}, {"fps", 30}, {"maxWidth", 0}};

// A record as the recording thread writes it.
std::string record_text(const std::string& id, uint64_t created_at = 0) {
  return write_json(Json{{"id", id},
                         {"path", ""},
                         {"thumbnailPath", ""},
                         {"format", "mp4"},
                         {"durationSeconds", 1},
                         {"width", 2},
                         {"height", 2},
                         {"createdAt", created_at}});
}

// Frames of one colour; at frame `act_at` it raises the stop state, fails or
// throws, as a test asks.
class ScriptedSource final : public FrameSource {
 public:
  // Stop and Cancel raise the shared state and still deliver the frame they act on. Fail returns
  // an error in place of a frame, and Throw unwinds into the code that runs the recording.
  enum class Act { Stop, Cancel, Fail, Throw };
  // An act_at of 0 makes a source that does not act, because the counter is raised before the
  // comparison and so starts at 1.
  ScriptedSource(std::shared_ptr<std::atomic<uint8_t>> stop, int act_at, Act act)
      : stop_(std::move(stop)), act_at_(act_at), act_(act) {}
  Status capture_recording_frame(RecordingFrame& frame) override {
    if (++frames_ == act_at_) {
      switch (act_) {
        case Act::Stop:
          stop_->store(uint8_t(RecordingStopState::StopRequested));
          break;
        case Act::Cancel:
          stop_->store(uint8_t(RecordingStopState::CancelRequested));
          break;
        case Act::Fail:
          return fail("window went away");
        case Act::Throw:
          throw std::bad_alloc();
      }
    }
    frame.rgba = RgbaBitmap{64, 48, std::vector<uint8_t>(64 * 48 * 4, 200)};
    return {};
  }

 private:
  std::shared_ptr<std::atomic<uint8_t>> stop_;
  int frames_ = 0;
  int act_at_;
  Act act_;
};

// A set-up app with a single 64 x 48 display numbered 1 and a clock that a test can move by hand.
struct RecordingWorld : ShellWorld {
  FakeRecordingClock clock;

  RecordingWorld() {
    resources.recording_clock = &clock;
    screen.set_displays({screen::Display{1, "A", 0, 0, 64, 48, true, {0, 0, 64, 40}}});
    EXPECT_TRUE(setup_app(app, kProgram));
  }

  std::vector<std::string> event_names() const {
    std::vector<std::string> out;
    for (const auto& e : shell.sent_events()) out.push_back(e.event);
    return out;
  }
  bool session_present() { return state.recording.active().value(); }
  bool item_enabled(std::string_view id) const {
    for (const auto& item : shell.tray_state().menu)
      if (item.id == id) return item.enabled;
    return false;
  }
  // A session and the job of a display recording, as the launch makes them.
  RecordingJob job_for(const RecordingSession& session, std::unique_ptr<FrameSource> source) {
    auto dir = recordings_dir(app).value();
    // The job and the session share one stop state, so a request made through the app reaches the
    // thread that runs the job.
    return RecordingJob{app,
                        session.id,
                        dir / (session.id + ".mp4"),
                        dir / (session.id + ".png"),
                        session.stop_state,
                        std::move(source),
                        std::nullopt,
                        Options{"mp4", 30, 0, false},
                        &clock};
  }
  // Stops the recording once its first frame reached the media file, and
  // waits for its end.
  bool finished() {
    // A stop during the countdown cancels and leaves nothing to keep, so the wait goes on until a
    // media file has bytes in it.
    const bool started = eventually([&] {
      // A recording that already ended by itself also ends the wait instead of running into the
      // time limit.
      if (!session_present()) return true;
      for (const auto& e : fs::directory_iterator(recordings())) {
        const auto ext = e.path().extension();
        if ((ext == ".mp4" || ext == ".gif") && fs::file_size(e.path()) > 0) return true;
      }
      return false;
    });
    (void)request_recording_stop(app);
    // The stop goes out even when the wait failed, but the result is then false without a second
    // wait.
    return started && eventually([&] { return !session_present(); });
  }
};

TEST(RecordingSession, RequestsOnlyRaiseTheStopState) {
  RecordingWorld w;
  EXPECT_EQ(AppWorld::error_of(w.call("stop_recording")), "");  // no recording: nothing happens
  // The returned session shares its stop state with the one kept in the app, which lets the test
  // see the requests arrive.
  auto session = begin_recording_session(w.app, "screen").value();
  EXPECT_EQ(begin_recording_session(w.app, "screen").error(), "Stop the current recording first");
  ASSERT_TRUE(request_recording_stop(w.app));
  ASSERT_TRUE(request_recording_cancel(w.app));
  ASSERT_TRUE(request_recording_stop(w.app));  // a stop never weakens a cancel
  EXPECT_EQ(stop_state_of(*session.stop_state), RecordingStopState::CancelRequested);
  // Set by hand as the thread does at its end; from here a cancel is refused rather than
  // overwriting the state.
  session.stop_state->store(uint8_t(RecordingStopState::Finished));
  EXPECT_EQ(AppWorld::error_of(w.call("cancel_recording")), "Recording has already finished");

  // Clearing goes by identifier, so the late end of one recording cannot drop the session of the
  // next.
  clear_recording_session(w.app, "another id");
  EXPECT_TRUE(w.session_present());
  clear_recording_session(w.app, session.id);
  EXPECT_FALSE(w.session_present());

  // With neither a tray nor a stop shortcut the user could not end a recording, so it must not
  // begin.
  w.state.tray.available = false;
  w.state.shortcuts.stop_registered = false;
  EXPECT_EQ(begin_recording_session(w.app, "screen").error(), kRecordingNeedsStopText);
}

TEST(RecordingStart, StateChecksComeInOrder) {
  RecordingWorld w;
  struct Case {
    Json args;
    std::string message;
  } cases[] = {
      {{{"mode", "screen"}, {"options", {{"format", "mp4"}, {"fps", 25}, {"maxWidth", 1000}}}},
       "Choose 10, 15, 30, or 60 frames per second"},
      {{{"mode", "screen"}, {"options", {{"format", "mp4"}, {"fps", 30}, {"maxWidth", 1000}}}},
       "Choose a supported recording size"},
      {{{"mode", "Screen"}, {"options", kMp4}}, "Choose a region, window, or display"},
      {{{"mode", "window"}, {"options", kMp4}}, "Choose a window before recording"},
      {{{"mode", "window"}, {"sourceId", 99}, {"options", kMp4}},
       "The selected window is no longer available"},
      {{{"mode", "screen"}, {"sourceId", 7}, {"options", kMp4}}, "Display unavailable"},
  };
  // The first row is wrong in both rate and size and gets the message about the rate, which fixes
  // the order of those two checks. Mode names are compared with their case, so Screen is refused.
  for (const auto& c : cases) {
    EXPECT_EQ(AppWorld::error_of(w.call("start_recording", c.args)), c.message) << c.args;
    EXPECT_FALSE(w.session_present());
    // A refused start must give the capture slot back, or the next row would meet the busy message
    // instead of its own.
    EXPECT_FALSE(w.state.capture.busy.load());
  }
  w.state.capture.busy = true;
  EXPECT_EQ(
      AppWorld::error_of(w.call("start_recording", Json{{"mode", "screen"}, {"options", kMp4}})),
      "Finish the current capture before recording");
  w.state.capture.busy = false;
  // The mode below is invalid too, so the message shows that the running session is checked before
  // the mode.
  w.start_fake_recording();
  EXPECT_EQ(
      AppWorld::error_of(w.call("start_recording", Json{{"mode", "Screen"}, {"options", kMp4}})),
      "Stop the current recording first");
}

TEST(RecordingStart, ADisplayRecordingIsKept) {
  RecordingWorld w;
  ASSERT_EQ(
      AppWorld::error_of(w.call("start_recording", Json{{"mode", "screen"}, {"options", kMp4}})),
      "");
  ASSERT_TRUE(w.finished());
  // The thread clears the session before it returns, so the session being gone does not mean that
  // its last step is done.
  w.state.recording.thread.join();

  const auto names = w.event_names();
  auto at = [&](std::string_view name) { return std::ranges::find(names, name) - names.begin(); };
  EXPECT_LT(at("recording-started"), at("recording-finished"));
  EXPECT_LT(at("record-countdown-tick"), at("record-controls-reset"));
  auto finished = w.events_named("recording-finished").at(0).payload;
  const std::string id = finished["id"];
  EXPECT_TRUE(fs::is_regular_file(w.recordings() / (id + ".json")));
  EXPECT_FALSE(fs::exists(w.recordings() / (id + ".json.tmp")));
  EXPECT_EQ(load_recording(w.app, id).value().width, 64u);
  EXPECT_EQ(recording_status(w.app).value()["result"], finished);
  // Back to normal: tray, session, editor; the countdown ticked only its own window.
  EXPECT_FALSE(w.item_enabled("stop-recording"));
  EXPECT_EQ(w.shell.tray_state().tooltip, "Brindlemoor Capture");
  EXPECT_TRUE(w.visible("main"));
  EXPECT_FALSE(w.visible(kControlsLabel));
  EXPECT_FALSE(w.shell.exists(kBorderLabel));
  for (const auto& tick : w.events_named("record-countdown-tick"))
    EXPECT_EQ(tick.target, std::optional<std::string>(kCountdownLabel));
}

TEST(RecordingLaunch, PlacesTheWindowsAndEntersRecordingMode) {
  RecordingWorld w;
  // The scale matters: the controls are placed from the bottom right corner by distances
  // multiplied by 1.5.
  w.shell.set_primary_monitor(shell::Monitor{{0, 0, 1920, 1040}, 1.5});
  // Another session holds the slot, so the launch itself must refuse, and not only the command in
  // front of it.
  auto session = begin_recording_session(w.app, "screen").value();
  // Held in the countdown until the test stops it.
  session.stop_state->store(0);
  w.clock.advance(std::chrono::hours(1));
  RecordingSource source{RecordingSourceKind::Display, 1, screen::Region{0, 0, 64, 48}, false};
  EXPECT_EQ(launch_recording(w.app, source, Options{"gif", 15, 0, false}, std::nullopt,
                             Rect{0, 0, 640, 480})
                .error(),
            "Stop the current recording first");
  clear_recording_session(w.app, session.id);

  // A launch forgets the result of the recording before, so the test puts one there first.
  ASSERT_TRUE(w.state.recording.set_last(RecordingResult{}));
  ASSERT_TRUE(launch_recording(w.app, source, Options{"gif", 15, 0, false}, std::nullopt,
                               Rect{0, 0, 640, 480}));
  EXPECT_FALSE(w.state.recording.last().value().has_value());
  auto controls = w.shell.state(kControlsLabel).value();
  EXPECT_EQ((Point{controls.outer.x, controls.outer.y}), (Point{1458, 899}));
  auto border = w.shell.window(kBorderLabel).value();
  // The border lies outside the recorded area: the 640 x 480 rectangle at 0, 0 grows by 3 on each
  // side to 646 x 486 at -3, -3.
  EXPECT_EQ(border.state.outer, (Rect{-3, -3, 646, 486}));
  EXPECT_TRUE(border.ignore_cursor_events);
  EXPECT_EQ(border.options.ring_shape, 3u);
  EXPECT_TRUE(border.options.popup);
  EXPECT_EQ(w.shell.window(kCountdownLabel).value().options.width, 230u);
  ASSERT_TRUE(w.finished());
  w.state.recording.thread.join();
  auto done = w.events_named("recording-finished").at(0).payload;
  EXPECT_EQ(done["format"], "gif");
  EXPECT_EQ(fs::path(std::string(done["path"])).extension(), ".gif");

  // A second recording reuses the three windows.
  ASSERT_TRUE(launch_recording(w.app, source, Options{"mp4", 30, 0, false}, std::nullopt,
                               Rect{10, 10, 20, 20}));
  ASSERT_TRUE(w.finished());
  w.state.recording.thread.join();
  const auto log = w.shell.call_log();
  EXPECT_EQ(std::ranges::count(log, "create record-controls"), 1);
  EXPECT_EQ(std::ranges::count(log, "create record-border ring 3"), 1);
  // Each countdown is shown without the keys (it holds Escape alone while it
  // counts, which a fast clock may end first), and Escape is let go after.
  EXPECT_EQ(std::ranges::count(log, "show record-countdown"), 2);
  EXPECT_EQ(std::ranges::count(log, "focus record-countdown"), 0);
  // The release of Escape is not tied to the end of the thread, so it is polled for up to ten
  // seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (w.shell.is_registered(kCountdownEscape) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(w.shell.is_registered(kCountdownEscape));
}

// The page of a countdown window made earlier still shows the last second
// of the recording before: the first second reaches it before it shows.
TEST(RecordingLaunch, TheCountdownHasItsFirstSecondBeforeItShows) {
  RecordingWorld w;
  std::optional<size_t> calls_at_first_tick;
  // The sink notes how long the call log is when the first tick is sent. If 12 calls were logged
  // by then, they have indexes 0 to 11, and a later show has index 12 or higher.
  w.shell.set_event_sink([&](const shell::SentEvent& e) {
    if (e.event == "record-countdown-tick" && !calls_at_first_tick) {
      EXPECT_EQ(e.payload, 3);
      calls_at_first_tick = w.shell.call_log().size();
    }
  });
  RecordingSource source{RecordingSourceKind::Display, 1, std::nullopt, false};
  ASSERT_TRUE(launch_recording(w.app, source, Options{"mp4", 30, 0, false}, std::nullopt,
                               Rect{0, 0, 8, 8}));
  ASSERT_TRUE(w.finished());
  w.state.recording.thread.join();
  // The sink refers to a local that is destroyed before the world, so it is taken out while both
  // still exist.
  w.shell.set_event_sink({});
  const auto log = w.shell.call_log();
  const auto shown = std::ranges::find(log, "show record-countdown");
  ASSERT_NE(shown, log.end());
  ASSERT_TRUE(calls_at_first_tick);
  EXPECT_GE(static_cast<size_t>(shown - log.begin()), *calls_at_first_tick);
}

TEST(RecordingLaunch, AWindowFailureUndoesTheLaunch) {
  // The origin matters only for the way back: a recording begun from the selection also reopens
  // the recorder.
  for (bool from_selection : {false, true}) {
    RecordingWorld w;
    w.state.recording.from_selection = from_selection;
    // Failing just the countdown window lets the launch get part of the way, so it has to undo the
    // session, the tray mode and the windows it already made.
    w.shell.inject_failure("create", "no window today", kCountdownLabel);
    RecordingSource source{RecordingSourceKind::Display, 1, std::nullopt, false};
    EXPECT_EQ(launch_recording(w.app, source, Options{"mp4", 30, 0, false}, std::nullopt,
                               Rect{0, 0, 8, 8})
                  .error(),
              "no window today");
    EXPECT_FALSE(w.session_present());
    EXPECT_FALSE(w.item_enabled("cancel-recording"));
    EXPECT_EQ(w.shell.tray_state().tooltip, "Brindlemoor Capture");
    EXPECT_TRUE(w.visible("main"));
    EXPECT_FALSE(w.visible(kBorderLabel));
    EXPECT_EQ(w.events_named("open-recorder").size(), from_selection ? 1u : 0u);
    EXPECT_TRUE(w.events_named("recording-started").empty());
  }
}

// The system refusing a thread leaves nothing behind: no session, no tray
// mode, no countdown, no slot held, no files.
TEST(RecordingLaunch, AThreadThatCannotStartUndoesEverything) {
  RecordingWorld w;
  // Throws what the std::thread constructor throws when the system has no thread to give; EAGAIN
  // supplies the end of the message below.
  w.resources.make_recording_thread = [](std::function<void()>) -> std::thread {
    throw std::system_error(EAGAIN, std::generic_category());
  };
  EXPECT_EQ(
      AppWorld::error_of(w.call("start_recording", Json{{"mode", "screen"}, {"options", kMp4}})),
      "Could not start the recording thread: Resource temporarily unavailable");
  EXPECT_FALSE(w.session_present());
  EXPECT_FALSE(w.state.capture.busy.load());
  EXPECT_FALSE(w.item_enabled("stop-recording"));
  EXPECT_EQ(w.shell.tray_state().tooltip, "Brindlemoor Capture");
  EXPECT_FALSE(w.visible(kCountdownLabel));
  EXPECT_FALSE(w.visible(kControlsLabel));
  EXPECT_TRUE(w.visible("main"));
  EXPECT_TRUE(w.events_named("recording-started").empty());
  EXPECT_TRUE(fs::is_empty(w.recordings()));
  // The next start, with threads to be had, runs.
  w.resources.make_recording_thread = nullptr;
  ASSERT_EQ(
      AppWorld::error_of(w.call("start_recording", Json{{"mode", "screen"}, {"options", kMp4}})),
      "");
  ASSERT_TRUE(w.finished());
  EXPECT_EQ(w.events_named("recording-finished").size(), 1u);
}

TEST(RecordingLaunch, NoPrimaryMonitorLeavesTheControlsWhereTheyAre) {
  RecordingWorld w;
  w.shell.set_primary_monitor(std::nullopt);
  RecordingSource source{RecordingSourceKind::Display, 1, std::nullopt, false};
  ASSERT_TRUE(
      launch_recording(w.app, source, Options{"mp4", 30, 0, false}, std::nullopt, std::nullopt));
  EXPECT_EQ(w.shell.state(kControlsLabel)->outer.x, 0);
  EXPECT_FALSE(w.shell.exists(kBorderLabel));  // display recordings have none
  ASSERT_TRUE(w.finished());
}

TEST(RecordingWindows, ControlsPositionTruncatesAndSaturates) {
  // The controls sit 308 x 94 logical units in from the bottom right corner. At scale 1.5 that is
  // 462 x 141, giving 1920 - 462 = 1458 and 1040 - 141 = 899.
  EXPECT_EQ(controls_position({0, 0, 1920, 1040}, 1.5), (Point{1458, 899}));
  // The origin of the area counts too: 100 + 1280 - 308 = 1072 and 50 + 720 - 94 = 676.
  EXPECT_EQ(controls_position({100, 50, 1280, 720}, 1.0), (Point{1072, 676}));
  // A scale that is not a number turns the offsets into 0, so the result is the corner itself and
  // not an arbitrary value.
  EXPECT_EQ(controls_position({0, 0, 1920, 1040}, std::nan("")), (Point{1920, 1040}));
  EXPECT_EQ(border_rect({-1900, 20, 300, 200}), (Rect{-1903, 17, 306, 206}));
}

TEST(RecordingTray, ABrokenItemLockSkipsOnlyThatItem) {
  RecordingWorld w;
  // Just the stop item's lock is broken; the cancel item and the tooltip must still change.
  state_lock(w.state, "stop_menu_item").poison_for_test();
  set_recording_mode(w.app, true);
  EXPECT_FALSE(w.item_enabled("stop-recording"));
  EXPECT_TRUE(w.item_enabled("cancel-recording"));
  EXPECT_EQ(w.shell.tray_state().tooltip, kRecordingTooltip);
}

// Outcome by what happens at which frame.
TEST(RecordingThread, OutcomesFollowTheStopStateAndTheWorker) {
  using Act = ScriptedSource::Act;
  // The kept flag covers the media file, the record and the last result, which exist together or
  // not at all. Losing the source at frame 6 keeps the earlier frames, while failing at frame 1
  // leaves nothing to keep; an exception discards the recording even after two good frames.
  struct Case {
    const char* name;
    int act_at;
    Act act;
    const char* event;  // the one outcome event
    bool kept;
    const char* payload;  // error text, or the warning after a finish
  } cases[] = {
      {"stop after frames", 5, Act::Stop, "recording-finished", true, ""},
      {"cancel after frames", 5, Act::Cancel, "recording-cancelled", false, ""},
      {"source fails first", 1, Act::Fail, "recording-error", false, "window went away"},
      {"source lost later", 6, Act::Fail, "recording-finished", true,
       "Recording stopped when the source became unavailable: window went away"},
      {"worker throws", 3, Act::Throw, "recording-error", false,
       "Recording failed: std::bad_alloc"},
  };
  for (const auto& c : cases) {
    RecordingWorld w;
    auto session = begin_recording_session(w.app, "screen").value();
    auto job =
        w.job_for(session, std::make_unique<ScriptedSource>(session.stop_state, c.act_at, c.act));
    const auto media = job.media_path;
    // Runs the thread's body on the test's own thread, so everything it does is finished when the
    // call returns.
    run_recording_thread(std::move(job));
    EXPECT_EQ(w.events_named(c.event).size(), 1u) << c.name;
    EXPECT_EQ(fs::exists(media), c.kept) << c.name;
    EXPECT_EQ(fs::exists(w.recordings() / (session.id + ".json")), c.kept) << c.name;
    EXPECT_EQ(w.state.recording.last().value().has_value(), c.kept) << c.name;
    EXPECT_FALSE(w.session_present()) << c.name;
    EXPECT_EQ(stop_state_of(*session.stop_state), RecordingStopState::Finished) << c.name;
    if (std::string_view(c.event) == "recording-error") {
      EXPECT_EQ(w.events_named(c.event)[0].payload, c.payload) << c.name;
    } else if (*c.payload) {
      // After a finish the text is expected as a warning next to the finished event, since the
      // recording itself was saved.
      EXPECT_EQ(w.events_named("recording-warning").at(0).payload, c.payload) << c.name;
    }
  }
}

TEST(RecordingThread, AStopDuringTheCountdownCancelsAtOnce) {
  RecordingWorld w;
  auto session = begin_recording_session(w.app, "screen").value();
  ASSERT_TRUE(request_recording_stop(w.app));
  // The 0 makes a source that does not act, so the stop raised above is the only cause of the end.
  auto job = w.job_for(
      session, std::make_unique<ScriptedSource>(session.stop_state, 0, ScriptedSource::Act::Stop));
  run_recording_thread(std::move(job));
  // The stop state is already raised when the countdown begins; a single tick shows that it does
  // not count down to the end first.
  EXPECT_EQ(w.events_named("record-countdown-tick").size(), 1u);
  EXPECT_EQ(w.events_named("recording-cancelled").size(), 1u);
  EXPECT_TRUE(w.events_named("record-controls-reset").empty());
  EXPECT_TRUE(fs::is_empty(w.recordings()));
}

TEST(RecordingThread, QuitDuringARecordingSavesItAndKeepsRunning) {
  RecordingWorld w;
  auto session = begin_recording_session(w.app, "screen").value();
  request_quit(w.app);  // stops the recording instead of quitting
  EXPECT_TRUE(w.state.startup.quit_requested.load());
  EXPECT_FALSE(w.shell.exit_code().has_value());
  auto job = w.job_for(
      session, std::make_unique<ScriptedSource>(session.stop_state, 0, ScriptedSource::Act::Stop));
  run_recording_thread(std::move(job));
  EXPECT_EQ(w.events_named("capture-error").at(0).payload,
            "Recording has stopped. Review or save it, then choose Quit again to close the app.");
  // The end of the recording drops the request, so the quit below counts as a new one and finds no
  // recording to stop.
  EXPECT_FALSE(w.state.startup.quit_requested.load());
  request_quit(w.app);
  EXPECT_TRUE(ShellWorld::eventually([&] { return w.shell.exit_code().has_value(); }));
}

// The process ends only after the recording thread, which uses the state and
// the shell to its last step, has ended.
TEST(RecordingThread, TheProcessWaitsForItBeforeTearingDown) {
  TempHome home;
  // The shell and the screen are declared outside the run, so the events can be read once the
  // application is gone.
  shell::FakeShell shell;
  screen::FakeScreen screen;
  screen.set_displays({screen::Display{1, "A", 0, 0, 64, 48, true, {0, 0, 64, 40}}});
  RunOptions options;
  // Runs once the app is ready, so the recording exists before the exit is asked for.
  options.on_ready = [&](const App& app) {
    RecordingSource source{RecordingSourceKind::Display, 1, std::nullopt, false};
    EXPECT_TRUE(
        launch_recording(app, source, Options{"mp4", 30, 0, false}, std::nullopt, std::nullopt));
    shell.exit(0);  // quit while the thread is still in its countdown
  };
  // A cancelled event in the shell's list after this call shows that the recording thread came to
  // its own end before the teardown.
  EXPECT_EQ(run_application(shell, screen, kProgram, options), 0);
  std::vector<std::string> names;
  for (const auto& e : shell.sent_events()) names.push_back(e.event);
  EXPECT_EQ(std::ranges::count(names, "recording-cancelled"), 1) << ::testing::PrintToString(names);
  const fs::path folder = home.root() / "data" / "com.brindlemoor.capture" / "recordings";
  EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder));
}

TEST(RecordingControls, CloseRequestsAreRefused) {
  RecordingWorld w;
  using shell::WindowEventKind;
  EXPECT_EQ(on_window_event(w.app, {kControlsLabel, WindowEventKind::CloseRequested}),
            shell::CloseAction::Prevent);
  EXPECT_EQ(on_window_event(w.app, {kCountdownLabel, WindowEventKind::CloseRequested}),
            shell::CloseAction::Close);
}

TEST(RecordingStatus, PhasesOfARecording) {
  RecordingWorld w;
  auto idle = recording_status(w.app).value();
  // The whole text is compared, which also fixes the order of the keys, the explicit nulls and the
  // 0.0 that marks the seconds as a floating-point number.
  EXPECT_EQ(
      idle.dump(),
      R"({"active":false,"sessionId":null,"mode":null,"stopping":false,"elapsedSeconds":0.0,"result":null})");
  EXPECT_EQ(w.call("recording_capabilities").value.dump(),
            R"({"wayland":false,"regionAvailable":true,"cursorAvailable":true})");

  auto session = begin_recording_session(w.app, "screen").value();
  auto counting = recording_status(w.app).value();
  EXPECT_EQ(counting["sessionId"], session.id);
  // A session without a start time is still in its countdown and reports 0 elapsed seconds.
  EXPECT_EQ(counting["elapsedSeconds"], 0.0);
  ASSERT_TRUE(w.state.recording.with_session([](std::optional<RecordingSession>& session) {
    // Moving the start back 12.345 s stands in for waiting that long; the steady clock keeps
    // running, so the status may report a little more but not less.
    session->started = std::chrono::steady_clock::now() - std::chrono::milliseconds(12345);
  }));
  ASSERT_TRUE(request_recording_cancel(w.app));
  auto capturing = recording_status(w.app).value();
  EXPECT_TRUE(capturing["stopping"]);
  EXPECT_GE(double(capturing["elapsedSeconds"]), 12.345);
  EXPECT_NE(double(capturing["elapsedSeconds"]), std::floor(double(capturing["elapsedSeconds"])));

  // Without a last result, the newest readable record on disk.
  for (auto [created, damaged] : {std::pair{5, false}, {9, false}, {20, true}}) {
    // The damaged record belongs to the entry with 20, the highest number, whose text is just an
    // opening brace. It must be passed over, so 9 is expected and neither 5 nor a failure.
    const std::string id = new_id();
    ShellWorld::write(w.recordings() / (id + ".mp4"), "m");
    ShellWorld::write(w.recordings() / (id + ".json"), damaged ? "{" : record_text(id, created));
  }
  EXPECT_EQ(recording_status(w.app).value()["result"]["createdAt"], 9);
}

// Each way a recording begins, with threads that never run: the session
// stays as its start left it.
TEST(RecordingStatus, NamesWhatTheSessionRecords) {
  struct Case {
    const char* mode;
    std::function<std::string(RecordingWorld&)> begin;  // "" once begun
  };
  const Case cases[] = {
      {"screen",
       [](RecordingWorld& w) {
         return AppWorld::error_of(
             w.call("start_recording", Json{{"mode", "screen"}, {"options", kMp4}}));
       }},
      {"window",
       [](RecordingWorld& w) {
         w.screen.set_windows({screen::WindowInfo{21, "other", 0, 0, 30, 20, false, false}});
         return AppWorld::error_of(w.call(
             "start_recording", Json{{"mode", "window"}, {"sourceId", 21}, {"options", kMp4}}));
       }},
      {"region",
       [](RecordingWorld& w) {
         (void)w.state.recording.set_pending_options(Options{"mp4", 30, 0, false});
         auto begun = start_region_recording(w.app, 1, {0, 0, 8, 8});
         return begun ? std::string() : begun.error();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    RecordingWorld w;
    // The thread's function is dropped and an empty std::thread returned, so nothing clears the
    // session before the status is read.
    w.resources.make_recording_thread = [](std::function<void()>) { return std::thread{}; };
    ASSERT_EQ(c.begin(w), "");
    EXPECT_EQ(recording_status(w.app).value()["mode"], c.mode);
  }
}

TEST(RecordingSaveAs, ExtensionIsForced) {
  // Only the last extension is replaced, so my.clip.final loses .final and keeps my.clip. A name
  // such as .clip has no extension by the rules of std::filesystem, so .mp4 is added to it.
  struct Case {
    const char* chosen;
    const char* saved;
  } cases[] = {{"/d/clip", "/d/clip.mp4"},
               {"/d/clip.mov", "/d/clip.mp4"},
               {"/d/CLIP.MP4", "/d/CLIP.mp4"},
               {"/d/my.clip.final", "/d/my.clip.mp4"},
               {"/d/.clip", "/d/.clip.mp4"}};
  for (const auto& c : cases) EXPECT_EQ(with_recording_extension(c.chosen, "mp4"), c.saved);
}

TEST(RecordingSaveAs, CopiesSafelyOrRefuses) {
  RecordingWorld w;
  const std::string id = new_id(), other = new_id();
  for (const auto& each : {id, other}) {
    ShellWorld::write(w.recordings() / (each + ".mp4"), "media of " + each);
    ShellWorld::write(w.recordings() / (each + ".json"), record_text(each));
  }
  const fs::path out = w.home.root() / "out";
  fs::create_directories(out);
  ShellWorld::write(out / "clip.mp4", "old");

  // No answer means the dialog was dismissed, which is a null result and not an error.
  w.shell.queue_dialog_answer(std::nullopt);
  EXPECT_EQ(w.call("save_recording_as", Json{{"id", id}}).value, Json());
  // The file written is clip.mp4 and not the chosen clip.mov, so the old clip.mp4 is replaced
  // under a name that the dialog did not return.
  w.shell.queue_dialog_answer(out / "clip.mov");
  EXPECT_EQ(w.call("save_recording_as", Json{{"id", id}}).value, (out / "clip.mp4").string());
  EXPECT_EQ(AppWorld::read_if_file(out / "clip.mp4"), "media of " + id);
  // The recording itself, and another recording, are never written over.
  w.shell.queue_dialog_answer(w.recordings() / (id + ".mp4"));
  // Choosing the recording's own file counts as saved; its content must come through whole, as
  // source and target are the same file.
  EXPECT_EQ(w.call("save_recording_as", Json{{"id", id}}).value,
            (w.recordings() / (id + ".mp4")).string());
  EXPECT_EQ(AppWorld::read_if_file(w.recordings() / (id + ".mp4")), "media of " + id);
  // The chosen name has no extension and matches no file yet; with .mp4 forced onto it, it names
  // the other recording's media.
  w.shell.queue_dialog_answer(w.recordings() / other);
  EXPECT_EQ(AppWorld::error_of(w.call("save_recording_as", Json{{"id", id}})),
            "Choose a place outside the recordings folder");
  EXPECT_EQ(AppWorld::read_if_file(w.recordings() / (other + ".mp4")), "media of " + other);
  EXPECT_EQ(AppWorld::error_of(w.call("save_recording_as", Json{{"id", "ABC"}})),
            "Invalid recording ID");
  bool saw_dialog = false;
  // Each matching line overwrites the flag, so the last save dialog decides; its suggested name
  // must carry the identifier.
  for (const auto& line : w.shell.call_log())
    if (line.find("dialog.save Save recording") == 0)
      saw_dialog = line.find("Brindlemoor-recording-" + id + ".mp4") != std::string::npos;
  EXPECT_TRUE(saw_dialog);
}

// A media file that is a link is never followed out of the library: the
// recording is judged as the start-up clean-up judges it, so it is neither
// listed nor copied, whatever the link names.
TEST(RecordingSaveAs, AMediaFileThatIsALinkIsNeitherListedNorCopied) {
  RecordingWorld w;
  const fs::path elsewhere = w.home.root() / "elsewhere";
  ShellWorld::write(elsewhere / "private.mp4", "not a recording");
  const std::string linked = new_id(), plain = new_id();
  ShellWorld::write(w.recordings() / (linked + ".json"), record_text(linked));
  // The record is valid, so the link in the media file's place is the only reason for leaving this
  // recording out.
  fs::create_symlink(elsewhere / "private.mp4", w.recordings() / (linked + ".mp4"));
  ShellWorld::write(w.recordings() / (plain + ".json"), record_text(plain));
  ShellWorld::write(w.recordings() / (plain + ".mp4"), "media of " + plain);

  auto listed = w.call("list_recordings");
  ASSERT_EQ(AppWorld::error_of(listed), "");
  ASSERT_EQ(listed.value.size(), 1u) << listed.value.dump();
  EXPECT_EQ(listed.value[0]["id"], plain);

  const fs::path out = w.home.root() / "out";
  fs::create_directories(out);
  // An answer is queued so that a missing check would show as a copied file instead of a dismissed
  // dialog.
  w.shell.queue_dialog_answer(out / "clip.mp4");
  EXPECT_EQ(AppWorld::error_of(w.call("save_recording_as", Json{{"id", linked}})),
            "Recording file no longer exists");
  // symlink_status() does not follow links, so even a dangling link at the target would be found.
  EXPECT_FALSE(fs::exists(fs::symlink_status(out / "clip.mp4")));
  EXPECT_EQ(AppWorld::error_of(w.call("copy_recording_path", Json{{"id", linked}})),
            "Recording file no longer exists");

  // A link swapped in after the recording was judged is not followed either.
  fs::remove(w.recordings() / (plain + ".mp4"));
  fs::create_symlink(elsewhere / "private.mp4", w.recordings() / (plain + ".mp4"));
  // Called directly, past the check in the command, because the copy has to refuse a link by
  // itself.
  EXPECT_FALSE(copy_file_replacing(w.recordings() / (plain + ".mp4"), out / "clip.mp4"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(out / "clip.mp4")));
  EXPECT_EQ(ShellWorld::read(elsewhere / "private.mp4"), "not a recording");
}

TEST(RecordingRegion, StartTakesThePendingOptions) {
  RecordingWorld w;
  EXPECT_EQ(start_region_recording(w.app, 1, {0, 0, 8, 8}).error(), "Recording options were lost");
  (void)w.state.recording.set_pending_options(Options{"mp4", 30, 0, false});
  // The options are taken out before the display is looked up, so a failed start uses them up and
  // the next one finds none.
  EXPECT_EQ(start_region_recording(w.app, 9, {0, 0, 8, 8}).error(), "Display unavailable");
  EXPECT_EQ(start_region_recording(w.app, 1, {0, 0, 8, 8}).error(), "Recording options were lost");

  w.screen.set_displays({screen::Display{4, "L", -1920, 0, 1920, 1080, true, {}}});
  (void)w.state.recording.set_pending_options(Options{"mp4", 30, 0, false});
  ASSERT_TRUE(start_region_recording(w.app, 4, {10, 20, 300, 200}));
  // The region is relative to its display: -1920 + 10 - 3 = -1913 across and 20 - 3 = 17 down,
  // with 6 added to each side length.
  EXPECT_EQ(w.shell.state(kBorderLabel)->outer, (Rect{-1913, 17, 306, 206}));
  ASSERT_TRUE(w.finished());
}

TEST(RecordingRegion, TheSelectionArmsAndCancels) {
  RecordingWorld w;
  // The call comes from the selection window, which is what sets from_selection and makes the
  // cancel further down reopen the recorder.
  ASSERT_EQ(AppWorld::error_of(w.call("start_recording",
                                      Json{{"mode", "region"}, {"options", kMp4}}, "selection")),
            "");
  EXPECT_TRUE(w.state.recording.from_selection.load());
  EXPECT_TRUE(w.state.recording.pending_options().value().has_value());
  // Waiting for a region holds the capture slot, so a second start is refused although no session
  // exists yet.
  EXPECT_EQ(
      AppWorld::error_of(w.call("start_recording", Json{{"mode", "region"}, {"options", kMp4}})),
      "Finish the current capture before recording");
  ASSERT_EQ(AppWorld::error_of(w.call("cancel_region")), "");
  EXPECT_FALSE(w.state.recording.pending_options().value().has_value());
  EXPECT_EQ(w.events_named("recording-cancelled").size(), 1u);
  EXPECT_EQ(w.events_named("open-recorder").size(), 1u);
}

TEST(RecordingCleanup, RemovesRecordsThatFailToLoadWithTheirFiles) {
  // setup_app() runs a clean-up of its own, so this test does without it, fills the folder first
  // and then cleans it once.
  ShellWorld w;
  // Media and thumbnail are written each time; an empty record text leaves the record out, for the
  // cases that have none or put something else in its place.
  auto put = [&](const std::string& id, std::string_view record) {
    ShellWorld::write(w.recordings() / (id + ".mp4"), "m");
    ShellWorld::write(w.recordings() / (id + ".png"), "p");
    if (!record.empty()) ShellWorld::write(w.recordings() / (id + ".json"), record);
  };
  const std::string good = new_id(), torn = new_id(), orphan = new_id(), unreadable = new_id(),
                    huge = new_id();
  put(good, record_text(good));
  put(torn, "{\"id\":");
  put(orphan, "");
  ShellWorld::write(w.recordings() / (orphan + ".json.tmp"), "{");
  put(unreadable, "");
  fs::create_directories(w.recordings() / (unreadable + ".json"));  // reading it fails
  put(huge, std::string(70 * 1024, ' '));
  const std::string fifo = new_id();  // opened blocking, it would hold up the start-up
  put(fifo, "");
  ASSERT_EQ(::mkfifo((w.recordings() / (fifo + ".json")).c_str(), 0600), 0);

  // A record over the size cap never loads.
  EXPECT_FALSE(load_recording(w.app, huge).has_value());
  // One pass removes the bad recordings and still reports success; a bad record is not an error of
  // the clean-up.
  ASSERT_TRUE(clean_recordings_folder(w.app));
  auto has = [&](const std::string& name) { return fs::exists(w.recordings() / name); };
  EXPECT_TRUE(has(good + ".json") && has(good + ".mp4") && has(good + ".png"));
  EXPECT_FALSE(has(torn + ".json") || has(torn + ".mp4") || has(torn + ".png"));
  EXPECT_FALSE(has(orphan + ".mp4") || has(orphan + ".json.tmp"));
  EXPECT_TRUE(has(unreadable + ".mp4"));  // a folder is no record: not judged
  // Neither it nor a FIFO loads, so each goes, and its media and thumbnail
  // after it.
  EXPECT_FALSE(has(huge + ".json") || has(huge + ".mp4") || has(huge + ".png"));
  EXPECT_FALSE(has(fifo + ".json") || has(fifo + ".mp4") || has(fifo + ".png"));
}

// A recordings folder that is a link: what it points at is not ours to clean.
TEST(RecordingCleanup, ARedirectedFolderIsLeftAlone) {
  ShellWorld w;
  const fs::path elsewhere = w.home.root() / "elsewhere";
  const std::string id = new_id();
  // The kinds of file that the clean-up would remove from a real folder: media, a record that does
  // not parse, a temporary record and a thumbnail with no record.
  const std::vector<std::string> names = {id + ".mp4", id + ".json", new_id() + ".json.tmp",
                                          new_id() + ".png"};
  for (const auto& name : names) ShellWorld::write(elsewhere / name, "{");
  fs::remove(w.recordings());  // the empty folder the library made at start-up
  fs::create_directory_symlink(elsewhere, w.recordings());

  EXPECT_EQ(clean_recordings_folder(w.app).error(),
            "Refusing to clear redirected recordings directory");
  for (const auto& name : names) EXPECT_TRUE(fs::exists(elsewhere / name)) << name;
  // The refusal does not stop the set-up; it comes back as part of the start-up warning.
  ASSERT_TRUE(setup_app(w.app, kProgram));
  EXPECT_NE(startup_warning(w.app).value().value_or("").find(
                "Recording cleanup unavailable: Refusing to clear redirected recordings directory"),
            std::string::npos);
  // The set-up ran the clean-up a second time, so the files are checked again.
  for (const auto& name : names) EXPECT_TRUE(fs::exists(elsewhere / name)) << name;
}

}  // namespace
}  // namespace bm::testing
