#pragma once
// The recordings folder and its records.
#include <filesystem>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "core/result.hpp"

namespace bm {

// library root / "recordings", made with any missing parents.
Result<std::filesystem::path> recordings_dir(const App& app);
// "{id}.json" in the recordings folder; "Invalid recording ID" unless canonical.
Result<std::filesystem::path> recording_metadata_path(const App& app, std::string_view id);
// Reads the record, rebuilding its paths from the identifier; the media file
// must exist ("Recording file no longer exists").
Result<RecordingResult> load_recording(const App& app, std::string_view id);
// Every loadable record, newest createdAt first (stable).
Result<std::vector<RecordingResult>> read_recordings(const App& app);

Json recording_to_json(const RecordingResult& result);

}  // namespace bm
