// The editor hand-off, the capture task of the tray and shortcuts, and the
// window events.
#include <gtest/gtest.h>

#include "main/editor.hpp"
#include "shell_world.hpp"

namespace bm {
namespace {

using testing::ShellWorld;

// A capture is selected first, so that the null read back at the end shows a real clearing and not
// an empty start.
TEST(OpenEditor, WithoutAnIdClearsTheSelectionAndTellsTheEditor) {
  ShellWorld w;
  (void)w.state.library.select_capture(w.put_capture());
  // A missing id and an explicit null must mean the same. Each pass sends one event, hence the two
  // expected below.
  for (const Json& body : {Json::object(), Json{{"id", nullptr}}}) {
    auto answer = w.call("open_editor", body);
    ASSERT_EQ(answer.kind, shell::CommandAnswer::Kind::Json) << answer.value;
    EXPECT_EQ(answer.value, Json());
  }
  EXPECT_EQ(w.call("selected_capture").value, Json());
  EXPECT_TRUE(w.visible("main"));
  EXPECT_TRUE(w.focused("main"));
  const auto sent = w.events_named("edit-capture");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "main");
  EXPECT_EQ(sent[0].payload, Json());
}

// Two sorts of refusal are tried: ids of the wrong form, and a well-formed id with no capture
// behind it. Neither may touch the selection, the window or the events.
TEST(OpenEditor, AnIdThatIsNotACaptureChangesNothing) {
  ShellWorld w;
  const std::string kept = w.put_capture();
  (void)w.state.library.select_capture(kept);
  // Both ids are made from captures that exist, so it is their spelling that gets them refused.
  std::string upper = w.put_capture();
  std::ranges::transform(upper, upper.begin(), ::toupper);
  std::string bare = w.put_capture();
  std::erase(bare, '-');
  for (const std::string& id : {upper, bare, std::string("../etc/passwd")}) {
    auto answer = w.call("open_editor", Json{{"id", id}});
    EXPECT_EQ(answer.value, Json("Invalid capture ID")) << id;
  }
  // A fresh id passes the form check and fails only when its file is looked for; error 2 is "no
  // such file or directory".
  auto missing = w.call("open_editor", Json{{"id", new_id()}});
  EXPECT_EQ(missing.kind, shell::CommandAnswer::Kind::Failure);
  EXPECT_NE(missing.value.get<std::string>().find("(os error 2)"), std::string::npos)
      << missing.value;

  EXPECT_EQ(w.call("selected_capture").value, Json(kept));
  EXPECT_FALSE(w.visible("main"));
  EXPECT_TRUE(w.events_named("edit-capture").empty());
}

TEST(OpenEditor, AValidIdIsSelectedAndItsPreviewClosed) {
  ShellWorld w;
  const std::string id = w.put_capture(), other = w.put_capture();
  shell::WindowOptions preview;
  preview.label = "capture-" + id;
  // The window and the list of open previews are set up by hand and separately, so opening the
  // editor has to clean up both.
  ASSERT_TRUE(w.shell.create(preview));
  (void)w.state.previews.with_open([&](auto& open) { open = std::vector<std::string>{other, id}; });

  auto answer = w.call("open_editor", Json{{"id", id}});
  ASSERT_EQ(answer.kind, shell::CommandAnswer::Kind::Json) << answer.value;
  EXPECT_FALSE(w.shell.exists("capture-" + id));
  // Only the opened capture leaves the list; the other preview's entry stays.
  EXPECT_EQ(w.state.previews.open().value(), std::vector<std::string>{other});
  const auto sent = w.events_named("edit-capture");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload, Json(id));
  EXPECT_EQ(sent[0].target, "main");
  // Reading does not clear it.
  EXPECT_EQ(w.call("selected_capture").value, Json(id));
  EXPECT_EQ(w.call("selected_capture").value, Json(id));

  // A capture whose preview is not open is fine too.
  EXPECT_EQ(w.call("open_editor", Json{{"id", other}}).kind, shell::CommandAnswer::Kind::Json);
  EXPECT_TRUE((w.state.previews.open().value()).empty());
}

TEST(OpenEditor, FailuresAfterTheSelectionAreAnswered) {
  ShellWorld unsent;
  const std::string id = unsent.put_capture();
  // Makes only the sending of the event to `main` fail. The selection and the showing of the
  // window come before it and are not undone.
  unsent.shell.inject_failure("emit", "the page is gone", "main");
  EXPECT_EQ(unsent.call("open_editor", Json{{"id", id}}).value, Json("the page is gone"));
  EXPECT_EQ(unsent.call("selected_capture").value, Json(id)) << "the selection stays";
  EXPECT_TRUE(unsent.visible("main"));

  ShellWorld poisoned;
  // With the selection's lock broken, both the command that writes it and the one that reads it
  // answer the lock's error.
  state_lock(poisoned.state, "selected_capture_id").poison_for_test();
  EXPECT_EQ(poisoned.call("open_editor", Json::object()).value, Json(kPoisonedLock));
  EXPECT_EQ(poisoned.call("selected_capture").value, Json(kPoisonedLock));
}

TEST(SaveEdit, TheNewCapturesPreviewOpensUnlessTheCallSaysNot) {
  // A copy says not: it would close the preview at once.
  for (const auto& [preview, opens] :
       {std::pair{Json(), true}, std::pair{Json(true), true}, std::pair{Json(false), false}}) {
    SCOPED_TRACE(preview.dump());
    ShellWorld w;
    // Two pixels by one at four bytes each make the eight bytes sent beside the arguments.
    Json args{{"width", 2}, {"height", 1}};
    // Null in the table stands for leaving the key out, which must act like true.
    if (!preview.is_null()) args["preview"] = preview;
    auto pixels = std::make_shared<shell::Bytes>(shell::Bytes{1, 2, 3, 255, 4, 5, 6, 255});
    auto answer = w.call("save_edit", args, "main", pixels);
    ASSERT_EQ(answer.kind, shell::CommandAnswer::Kind::Json) << answer.value.dump();
    const std::string id = answer.value["id"].get<std::string>();
    EXPECT_EQ(w.shell.exists("capture-" + id), opens);
    const auto changed = w.events_named("captures-changed");
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].payload, Json(id));
  }
}

// Both worlds fail to capture and report it once. What differs is the main window, which stays
// hidden while a recording runs.
TEST(CaptureTask, AFailureIsBroadcastAndShowsTheEditorUnlessRecording) {
  ShellWorld w;
  w.screen.fail(screen::FakeOp::grab, "grab refused");
  w.run(run_capture_task(w.app, "screen"));
  const auto errors = w.events_named("capture-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].payload.get<std::string>().find("grab refused"), std::string::npos)
      << errors[0].payload;
  // No target means the event goes to all windows and not to one.
  EXPECT_FALSE(errors[0].target);
  EXPECT_TRUE(w.visible("main"));

  ShellWorld recording;
  recording.start_fake_recording();
  recording.run(run_capture_task(recording.app, "screen"));
  const auto refused = recording.events_named("capture-error");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].payload, Json("Stop the recording before taking another capture"));
  EXPECT_FALSE(recording.visible("main"));
}

// For a region the task ends once the overlay is asked to select, before anything is captured.
// That must not be reported as an error, nor bring up the main window.
TEST(CaptureTask, ARegionThatOpensTheOverlayIsASuccess) {
  ShellWorld w;
  w.run(run_capture_task(w.app, "region"));
  EXPECT_TRUE(w.events_named("capture-error").empty());
  EXPECT_EQ(w.events_named("selection-capture").size(), 1u);
  EXPECT_FALSE(w.visible("main"));
}

// The handler returns whether the close may go on. Labels are compared exactly, so "Main" closes
// like an ordinary window, and an event other than a close request leaves `main` as it was.
TEST(WindowEvents, ClosingMainHidesItAndClosingTheScrollControlCancels) {
  using shell::CloseAction;
  using shell::WindowEventKind;
  struct Case {
    const char* label;
    WindowEventKind kind;
    bool main_before;
    CloseAction action;
    bool main_after;
  } cases[] = {
      {"main", WindowEventKind::CloseRequested, true, CloseAction::Prevent, false},
      {"scroll-control", WindowEventKind::CloseRequested, false, CloseAction::Prevent, true},
      {"Main", WindowEventKind::CloseRequested, true, CloseAction::Close, true},
      {"capture-x", WindowEventKind::CloseRequested, false, CloseAction::Close, false},
      {"main", WindowEventKind::Focused, true, CloseAction::Close, true},
  };
  // A new world for each case, so that a window shown or hidden by one does not carry over to the
  // next.
  for (const auto& c : cases) {
    ShellWorld w;
    if (c.main_before) {
      ASSERT_TRUE(w.shell.show("main"));
    }
    EXPECT_EQ(on_window_event(w.app, {c.label, c.kind}), c.action) << c.label;
    EXPECT_EQ(w.visible("main"), c.main_after) << c.label;
    // Closing hides the window but must not destroy it, or it could not be shown again.
    EXPECT_TRUE(w.shell.exists("main")) << c.label;
  }
}

}  // namespace
}  // namespace bm
