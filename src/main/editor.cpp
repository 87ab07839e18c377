#include "main/editor.hpp"

#include "capture/capture.hpp"
#include "main/settings.hpp"
#include "main/startup.hpp"
#include "scrolling/session.hpp"
#include "storage/records.hpp"

namespace bm {

shell::Task<Status> open_editor_on_capture(App app, std::optional<std::string> id) {
  if (id) {
    if (auto record = read_capture_record(app, *id); !record) co_return fail(record.error());
  }
  {
    auto selected = app.state.library.select_capture(id);
    if (!selected) co_return fail(selected.error());
  }
  show_main_window(app);
  if (auto sent = app.shell.events().emit_to("main", "edit-capture", id ? Json(*id) : Json());
      !sent)
    co_return sent;
  if (id) co_return close_capture_preview(app, *id);
  co_return Status{};
}

Result<std::optional<std::string>> selected_capture(const App& app) {
  return app.state.library.selected_capture();
}

shell::Task<void> run_capture_task(App app, std::string mode) {
  // Named, not a temporary inside co_await: g++ 12 destroys such a temporary
  // twice.
  CaptureRequest request{std::move(mode), {}, {}, {}};
  auto done = co_await run_capture_request(app, std::move(request));
  if (done) co_return;
  (void)app.shell.events().emit("capture-error", Json(done.error()));
  auto recording = app.state.recording.active();
  if (!recording) co_return;
  if (!*recording) show_main_window(app);
}

shell::Task<void> run_capture_after_menu(App app, std::string mode) {
  // GTK has taken the menu down before it activates the item; the windows
  // under it repaint in their own time.
  co_await app.runtime.sleep_for(app.resources.timings.hide_settle.load());
  co_await run_capture_task(app, std::move(mode));
}

shell::CloseAction on_window_event(const App& app, const shell::WindowEvent& event) {
  resume_shortcuts_on_window_event(app, event);
  if (event.kind == shell::WindowEventKind::LoadFinished && event.label == "main")
    on_main_page_loaded(app);
  if (event.kind != shell::WindowEventKind::CloseRequested) return shell::CloseAction::Close;
  if (event.label == "main") {
    (void)app.shell.windows().hide("main");
    return shell::CloseAction::Prevent;
  }
  // The recording controls stay up: a recording is stopped from their button,
  // the tray or the stop shortcut, never by closing them.
  if (event.label == "record-controls") return shell::CloseAction::Prevent;
  if (event.label == "scroll-control") {
    (void)cancel_scrolling_capture(app);
    return shell::CloseAction::Prevent;
  }
  return shell::CloseAction::Close;
}

}  // namespace bm
