#pragma once
// Storage usage of the library and permanent deletion of one capture.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "shell/runtime.hpp"
#include "storage/fs_util.hpp"
#include "storage/records.hpp"

namespace bm {

struct StorageItem {
  CaptureRecord record;
  bool hidden = false;
  uint64_t bytes = 0;  // image + preview + record
  bool has_project = false;
  std::vector<std::string> referenced_by;  // other projects using it
};

struct StorageUsage {
  std::vector<StorageItem> captures;  // newest first
  uint64_t capture_bytes = 0;
  uint64_t project_bytes = 0;
  uint64_t asset_bytes = 0;
  uint64_t recording_bytes = 0;
  uint32_t recording_count = 0;
  uint64_t total_bytes = 0;
  std::string folder;  // the captures folder
};
void to_json(Json& json, const StorageItem& item);
void to_json(Json& json, const StorageUsage& usage);

Result<StorageUsage> compute_storage_usage(const App& app);
shell::Task<Result<StorageUsage>> storage_usage(App app);

// Regular files directly in the folder, links and folders left out; 0 for a
// folder that does not exist.
Result<uint64_t> folder_file_bytes(const std::filesystem::path& folder);
// Entries named {something}.json, folders included.
uint32_t count_json_files(const std::vector<storage_fs::DirEntry>& listing);

// Refuses a capture other projects use; removes its project, preview, image,
// marker and record, record last. Callers hold library_lock.
Status delete_capture_files(const App& app, std::string_view id);
Status delete_capture_locked(const App& app, std::string_view id);
shell::Task<Status> delete_capture_permanently(App app, std::string id);

}  // namespace bm
