// Rows for screen recording.
#include "main/command_rows.hpp"
#include "recording/library.hpp"

namespace bm {

namespace {

// The finished recordings: lists and the id-taking commands of Recents, the
// recorder panel and the storage panel.
void add_library_rows(std::vector<CommandSpec>& rows) {
  using namespace args;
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
  for (auto [name, body] : {std::pair{"remove_recent_recording", &remove_recent_recording},
                            std::pair{"delete_recording", &delete_recording},
                            std::pair{"copy_recording_path", &copy_recording_path}}) {
    rows.push_back(sync_command(
        name, [body](const App& app, const CallContext&, std::string id) { return body(app, id); },
        arg<String>("id")));
  }
}

}  // namespace

std::vector<CommandSpec> recording_commands() {
  std::vector<CommandSpec> rows;
  add_library_rows(rows);
  return rows;
}

}  // namespace bm
