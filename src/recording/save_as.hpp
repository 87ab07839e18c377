#pragma once
// Saving a copy of a recording's media file where the user chooses.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "core/result.hpp"

namespace bm {

// The blocking job of save_recording_as: the dialog, then a copy under
// library_lock. Absent when the dialog was cancelled.
Result<std::optional<std::string>> save_recording_file(const App& app, std::string_view id);

// The chosen path with its last extension replaced by `extension` (appended
// when the name has none; a leading dot does not start an extension).
std::filesystem::path with_recording_extension(const std::filesystem::path& chosen,
                                               std::string_view extension);

// Copies `source` to `target` through a temporary file beside the target,
// flushed and renamed over it, so a failed copy leaves the target as it was.
Status copy_file_replacing(const std::filesystem::path& source,
                           const std::filesystem::path& target);

}  // namespace bm
