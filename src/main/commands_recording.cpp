// Rows for screen recording: starting, stopping, status, saving a copy and the
// finished recordings.
#include "main/command_rows.hpp"
#include "recording/library.hpp"
#include "recording/options.hpp"
#include "recording/save_as.hpp"
#include "recording/session.hpp"
#include "recording/start.hpp"
#include "recording/status.hpp"

namespace bm {

namespace {

// The finished recordings: lists and the id-taking commands of Recents, the
// recorder panel and the storage panel.
void add_library_rows(std::vector<CommandSpec>& rows) {
  using namespace args;
  // Shared by both list rows: an error passes through unchanged and a list becomes JSON. It
  // captures nothing, so each row can keep its own copy.
  auto as_json = [](Result<std::vector<RecordingResult>> list) -> Result<Json> {
    if (!list) return fail(list.error());
    return recordings_to_json(*list);
  };
  rows.push_back(sync_command("list_recordings", [as_json](const App& app, const CallContext&) {
    return as_json(read_recordings(app));
  }));
  rows.push_back(
      sync_command("list_recent_recordings", [as_json](const App& app, const CallContext&) {
        return as_json(list_recent_recordings(app));
      }));
  // These three rows differ only in name and function. The functions must share one signature,
  // since the braced list needs a single pair type; one with other parameters needs its own row.
  for (auto [name, body] : {std::pair{"remove_recent_recording", &remove_recent_recording},
                            std::pair{"delete_recording", &delete_recording},
                            std::pair{"copy_recording_path", &copy_recording_path}}) {
    // `body` is captured by value because the row outlives this pass of the loop.
    rows.push_back(sync_command(
        name, [body](const App& app, const CallContext&, std::string id) { return body(app, id); },
        arg<String>("id")));
  }
}

// Starting and ending a recording, its status and saving a copy.
void add_lifecycle_rows(std::vector<CommandSpec>& rows) {
  using namespace args;
  using OptionsArg = Object<Options, read_options>;
  rows.push_back(async_command(
      "start_recording",
      [](const App& app, const CallContext& call, std::string mode,
         std::optional<uint32_t> source_id, Options options) {
        // The window label comes from the call context, not from the page's arguments, so a page
        // does not name the window it starts from. `options` has already been turned into an
        // Options value by read_options.
        return start_recording(app, call.window_label, std::move(mode), source_id,
                               std::move(options));
      },
      arg<String>("mode"), arg<OptU32>("sourceId"), arg<OptionsArg>("options")));
  rows.push_back(sync_command("stop_recording", [](const App& app, const CallContext&) {
    return request_recording_stop(app);
  }));
  rows.push_back(sync_command("cancel_recording", [](const App& app, const CallContext&) {
    return request_recording_cancel(app);
  }));
  rows.push_back(sync_command("recording_status", [](const App& app, const CallContext&) {
    return recording_status(app);
  }));
  rows.push_back(sync_command("recording_capabilities", [](const App&, const CallContext&) {
    // The capabilities need no app state and arrive as a plain value, wrapped here to give the row
    // a result type.
    return Result<Json>(recording_capabilities());
  }));
  rows.push_back(async_command(
      "save_recording_as",
      [](const App& app, const CallContext&, std::string id) -> shell::Task<Result<Json>> {
        // The save runs on a blocking thread, so the closure takes its own app handle and the
        // moved `id` rather than references into this call.
        auto job = [app, id = std::move(id)] { return save_recording_file(app, id); };
        auto saved = co_await app.runtime.run_blocking(std::move(job));
        if (!saved) co_return fail(saved.error());
        // The result has two layers: a failure has already returned above, and success may still
        // hold no value, which the page receives as null.
        co_return *saved ? Json(**saved) : Json();
      },
      arg<String>("id")));
}

}  // namespace

std::vector<CommandSpec> recording_commands() {
  std::vector<CommandSpec> rows;
  add_lifecycle_rows(rows);
  add_library_rows(rows);
  return rows;
}

}  // namespace bm
