// Rows for the scrolling capture driven from the "scroll-control" window.
#include "capture/previews.hpp"
#include "main/command_rows.hpp"
#include "main/editor.hpp"
#include "scrolling/session.hpp"

namespace bm {

namespace {

// Binds the scrolling capture commands and supplies the two callbacks that finishing needs.
// scroll_finish receives the preview and editor openers as services, so the scrolling code can
// call them without depending on this directory. The other rows pass the app handle straight to
// the scrolling session.
ScrollFinishServices finish_services() {
  ScrollFinishServices services;
  services.open_preview = [](const App& app, const CaptureRecord& record) {
    return open_capture_preview(app, record, false);
  };
  services.open_editor = [](App app, std::string id) {
    return open_editor_on_capture(app, std::move(id));
  };
  return services;
}

}  // namespace

std::vector<CommandSpec> scrolling_commands() {
  std::vector<CommandSpec> rows;
  rows.push_back(async_command("scroll_add_frame", [](const App& app, const CallContext&) {
    return scroll_add_frame(app);
  }));
  rows.push_back(async_command("scroll_finish", [](const App& app, const CallContext&) {
    return scroll_finish(app, finish_services());
  }));
  rows.push_back(sync_command("scroll_cancel", [](const App& app, const CallContext&) {
    return cancel_scrolling_capture(app);
  }));
  rows.push_back(
      sync_command("scroll_capture_status", [](const App& app, const CallContext&) -> Result<Json> {
        // Failure and absence are kept apart: an error fails the call, while a successful result
        // with no status answers null.
        auto status = scroll_capture_status(app);
        if (!status) return fail(status.error());
        return *status ? Json(**status) : Json();
      }));
  return rows;
}

}  // namespace bm
