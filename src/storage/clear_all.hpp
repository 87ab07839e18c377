#pragma once
// Clear-all: deletes every file the library itself made in its four folders
// (names: a canonical identifier plus a known suffix), closes the previews and
// resets the state that points at library content.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "app/app.hpp"
#include "shell/runtime.hpp"

namespace bm {

struct ClearStorageResult {
  uint32_t removed_files = 0;  // saturating
  uint64_t removed_bytes = 0;  // saturating
  bool operator==(const ClearStorageResult&) const = default;
};
void to_json(Json& json, const ClearStorageResult& result);

// Under library_lock. Every folder is checked (a plain directory directly in
// the real library root) and opened before anything is deleted; the deletion
// then works through the opened folders, so a folder swapped for a link after
// the check cannot redirect it.
Result<ClearStorageResult> clear_library_folders(const App& app);

// Refuses while a capture, a scrolling capture or a recording is busy.
shell::Task<Result<ClearStorageResult>> remove_all_storage(App app);

// The library's own file names in one folder ("captures", "projects",
// "assets", "recordings").
bool is_library_file_name(std::string_view folder, std::string_view name);
// {id}.{uuid}.tmp: the temporary file of an atomic replace that never ended.
bool is_replace_temp(std::string_view name);

// Images without a record in the captures folder: what a write cut short
// leaves, never listed and never removed otherwise. Callers hold library_lock,
// so no capture is being added meanwhile.
Status remove_recordless_images(const App& app);
// At start-up, before any command runs: temporaries of interrupted writes,
// "preferences-{uuid}.tmp" in the settings folder and {id}.{uuid}.tmp in the
// captures, projects and assets folders. Nothing else is removed, and a
// library folder that is a link is left alone.
Status remove_leftover_temporaries(const App& app, const std::filesystem::path& settings_folder);

}  // namespace bm
