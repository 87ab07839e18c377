// Rows for capture requests, the countdown, the selection overlay, previews
// and capture sources.
#include "app/main_window.hpp"
#include "capture/capture.hpp"
#include "capture/sources.hpp"
#include "main/command_rows.hpp"
#include "main/startup.hpp"
#include "recording/start.hpp"

namespace bm {

// Builds the table rows that let a window page call capture functions by name. A row pairs a name
// with a body and, where the page sends arguments, a list of readers in the same order as the
// body's parameters after the app and call context. Sync bodies return their result directly,
// while async ones return a task. Rows that wrap their work in a `job` or `show` closure hand it
// to the runtime's blocking threads and resume with its result.
std::vector<CommandSpec> capture_commands() {
  using namespace args;
  std::vector<CommandSpec> rows;
  rows.push_back(async_command(
      "begin_capture",
      [](const App& app, const CallContext&, std::string mode, std::optional<uint32_t> source_id,
         std::optional<uint32_t> delay_seconds, std::optional<std::string> purpose) {
        // The fields are filled by position, so their order here must follow CaptureRequest: mode,
        // source, delay, purpose.
        return run_capture_request(
            app, CaptureRequest{std::move(mode), source_id, delay_seconds, std::move(purpose)});
      },
      arg<String>("mode"), arg<OptU32>("sourceId"), arg<OptU32>("delaySeconds"),
      arg<OptString>("purpose")));
  rows.push_back(async_command(
      "repeat_last_region",
      [](const App& app, const CallContext&, std::optional<uint32_t> delay_seconds) {
        // The mode is fixed here and the page may only add a delay; source and purpose stay
        // absent. With `delaySeconds` 3 the request is {"repeat-region", none, 3, none}.
        return run_capture_request(app, CaptureRequest{"repeat-region", {}, delay_seconds, {}});
      },
      arg<OptU32>("delaySeconds")));
  rows.push_back(async_command(
      "finish_region",
      [](const App& app, const CallContext&, uint32_t x, uint32_t y, uint32_t width,
         uint32_t height, uint32_t generation) {
        // The recording starter goes in as a function, so this row need not know whether the
        // finished region leads to a recording.
        return finish_region(app, screen::Region{x, y, width, height}, generation,
                             start_region_recording);
      },
      arg<U32>("x"), arg<U32>("y"), arg<U32>("width"), arg<U32>("height"), arg<U32>("generation")));
  rows.push_back(sync_command(
      "cancel_region",
      [](const App& app, const CallContext&, std::optional<uint32_t> generation) -> Status {
        // Two layers come back: an error, passed on as it is, or a flag. Only a true flag brings
        // the editor back, so the error test must come before the flag is read.
        auto recording = cancel_region(app, generation);
        if (!recording) return fail(recording.error());
        if (*recording) show_editor_after_recording(app);
        return {};
      },
      arg<OptU32>("generation")));
  rows.push_back(sync_command(
      "selection_ready",
      [](const App& app, const CallContext& call, uint32_t generation) {
        return selection_ready(app, call.window_label, generation);
      },
      arg<U32>("generation")));
  rows.push_back(sync_command("warm_selection", [](const App& app, const CallContext& call) {
    return warm_selection(app, call.window_label);
  }));
  rows.push_back(async_command(
      "prepare_selection",
      [](const App& app, const CallContext& call) -> shell::Task<Result<Json>> {
        // The closure owns copies of the app handle and the window label, because it runs on
        // another thread and must not read through this call's references.
        auto job = [app, caller = call.window_label] { return prepare_selection(app, caller); };
        co_return co_await app.runtime.run_blocking(std::move(job));
      }));
  rows.push_back(
      async_command("pending_capture",
                    [](const App& app, const CallContext&) -> shell::Task<Result<shell::Bytes>> {
                      auto job = [app] { return pending_capture_bytes(app); };
                      co_return co_await app.runtime.run_blocking(std::move(job));
                    }));
  rows.push_back(async_command("capture_sources",
                               [](const App& app, const CallContext&) -> shell::Task<Result<Json>> {
                                 auto job = [app] { return capture_sources(app); };
                                 // Only the listing runs on a blocking thread; the conversion to
                                 // JSON waits until the error has been ruled out.
                                 auto sources = co_await app.runtime.run_blocking(std::move(job));
                                 if (!sources) co_return fail(sources.error());
                                 co_return Json(*sources);
                               }));
  rows.push_back(sync_command("delayed_capture_state", [](const App& app, const CallContext&) {
    return delayed_capture_state(app);
  }));
  rows.push_back(sync_command(
      "cancel_delayed_capture",
      [](const App& app, const CallContext&, uint32_t generation) {
        return cancel_capture_countdown(app, generation);
      },
      arg<U32>("generation")));
  // `force` false: the preview of an edit stored without one (an export
  // opens it once its file is written), so the preference still holds.
  rows.push_back(async_command(
      "reshow_preview",
      [](const App& app, const CallContext&, std::string id,
         std::optional<bool> force) -> shell::Task<Status> {
        // A missing `force` counts as true, so a call with only an `id` shows the preview
        // regardless of the preference.
        auto show = [app, id = std::move(id), force = force.value_or(true)] {
          return load_and_show_preview(app, id, force);
        };
        co_return co_await app.runtime.run_blocking(std::move(show));
      },
      arg<String>("id"), arg<OptBool>("force")));
  rows.push_back(sync_command("preview_ready", [](const App& app, const CallContext& call) {
    return preview_ready(app, call.window_label);
  }));
  rows.push_back(sync_command(
      "dismiss_preview",
      [](const App& app, const CallContext&, std::string id) {
        return close_capture_preview(app, id);
      },
      arg<String>("id")));
  return rows;
}

}  // namespace bm
