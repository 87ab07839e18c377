#pragma once
// The recordings folder and its records.
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/library.hpp"
#include "core/file.hpp"
#include "core/result.hpp"

namespace bm {

// A record is a few hundred bytes; the bound leaves room for long folder paths.
inline constexpr uint64_t kMaxRecordingRecordBytes = 65'536;

// "{id}.json" in the recordings folder; "Invalid recording ID" unless canonical.
Result<std::filesystem::path> recording_metadata_path(const App& app, std::string_view id);
// Reads the record, rebuilding its paths from the identifier; the media file
// must exist ("Recording file no longer exists").
Result<RecordingResult> load_recording(const App& app, std::string_view id);
// Whether the record "{stem}.json" in the open recordings folder fails to
// load as load_recording loads it: a name that is no canonical id, a record
// that is no regular file (a link, a FIFO) or too large, or does
// not parse, or media that is no regular file where its name leads. A regular
// record within the size cap that cannot be read now is not judged.
bool record_is_broken(const File& folder, std::string_view stem);
// Every loadable record, newest createdAt first (stable).
Result<std::vector<RecordingResult>> read_recordings(const App& app);

Json recording_to_json(const RecordingResult& result);
Json recordings_to_json(const std::vector<RecordingResult>& results);

// The page commands on finished recordings. Each takes the identifier from
// outside, so each goes through load_recording first.
// read_recordings without those hidden by an `{id}.hidden` marker.
Result<std::vector<RecordingResult>> list_recent_recordings(const App& app);
// Writes the empty marker and sends "recordings-changed" with the id.
Status remove_recent_recording(const App& app, std::string_view id);
// Removes the media file, the thumbnail, the record and the marker under the
// library lock; refused for the recording still held by the session.
Status delete_recording(const App& app, std::string_view id);
// The media file's full path on the clipboard as text.
Status copy_recording_path(const App& app, std::string_view id);

}  // namespace bm
