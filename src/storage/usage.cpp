/*
 * Measures what the library takes up on disk and deletes single captures for good. The usage path
 * first removes images that have no record, then builds one item per readable record from a single
 * folder listing, and finally sums the folders. The deletion path checks the project references,
 * removes the files under the library lock, and then brings the preview, the selection and event
 * listeners into line. Both coroutines do their disk work through run_blocking.
 */
#include "storage/usage.hpp"

#include <unistd.h>

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/utf8.hpp"
#include "project_document/project_references.hpp"
#include "storage/clear_all.hpp"
#include "storage/detail.hpp"
#include "storage/neighbours.hpp"

namespace bm {

namespace fs = std::filesystem;
using storage_fs::saturating_add;

// The keys are camelCase while the fields are snake_case, so renaming a field leaves the JSON
// unchanged.
void to_json(Json& json, const StorageItem& item) {
  json = Json::object();
  json["record"] = Json(item.record);
  json["hidden"] = item.hidden;
  json["bytes"] = item.bytes;
  json["hasProject"] = item.has_project;
  json["referencedBy"] = item.referenced_by;
}

void to_json(Json& json, const StorageUsage& usage) {
  json = Json::object();
  json["captures"] = Json::array();
  for (const auto& item : usage.captures) json["captures"].push_back(Json(item));
  json["captureBytes"] = usage.capture_bytes;
  json["projectBytes"] = usage.project_bytes;
  json["assetBytes"] = usage.asset_bytes;
  json["recordingBytes"] = usage.recording_bytes;
  json["recordingCount"] = usage.recording_count;
  json["totalBytes"] = usage.total_bytes;
  json["folder"] = usage.folder;
}

Result<uint64_t> folder_file_bytes(const fs::path& folder) {
  if (!storage_fs::stat_path(folder)) return uint64_t{0};
  auto entries = storage_fs::list_dir(folder);
  if (!entries) return fail(entries.error());
  // The sum sticks at the largest value instead of wrapping to a small one.
  uint64_t sum = 0;
  for (const auto& e : *entries)
    if (!e.is_dir && !e.is_symlink) sum = saturating_add(sum, e.size);
  return sum;
}

uint32_t count_json_files(const std::vector<storage_fs::DirEntry>& listing) {
  uint32_t count = 0;
  for (const auto& e : listing) {
    const auto parts = storage_fs::split_name(e.name);
    if (parts.extension == "json") ++count;
  }
  return count;
}

namespace {

// Follows links, and gives 0 for a path that cannot be examined, so a missing preview adds nothing
// to a total.
uint64_t size_or_zero(const fs::path& path) {
  const auto st = storage_fs::stat_path(path);
  return st ? static_cast<uint64_t>(st->st_size) : 0;
}

// The captures folder's entries by name, from its one listing: a capture's
// image, preview and hidden mark are looked up here, not asked of the disk.
class Listing {
 public:
  // The map points into `entries` and dir_ is a reference, so both the vector and the path must
  // outlive this object, and the vector must not grow or be reordered meanwhile.
  Listing(const fs::path& dir, const std::vector<storage_fs::DirEntry>& entries) : dir_(dir) {
    for (const auto& e : entries) by_name_.emplace(e.name, &e);
  }
  bool has(const std::string& name) const { return by_name_.contains(name); }
  // A link's size is its target's, as a direct look-up gives it.
  uint64_t size(const std::string& name) const {
    auto it = by_name_.find(name);
    if (it == by_name_.end()) return 0;
    return it->second->is_symlink ? size_or_zero(dir_ / name) : it->second->size;
  }

 private:
  const fs::path& dir_;
  std::unordered_map<std::string, const storage_fs::DirEntry*> by_name_;
};

}  // namespace

// The whole result fails if a folder or the references cannot be read, but a single unreadable
// record is only left out of the list. Its file still counts in the folder totals.
Result<StorageUsage> compute_storage_usage(const App& app) {
  auto dir = captures_dir(app);
  if (!dir) return fail(dir.error());
  auto root = library_root(app);
  if (!root) return fail(root.error());
  auto refs = load_project_references(app);
  if (!refs) return fail(refs.error());
  auto entries = storage_fs::list_dir(*dir);
  if (!entries) return fail(entries.error());

  StorageUsage usage;
  const Listing listing(*dir, *entries);
  for (const auto& entry : *entries) {
    const auto parts = storage_fs::split_name(entry.name);
    if (parts.extension != "json" || !is_utf8(parts.stem)) continue;
    auto record = read_capture_record(app, parts.stem);
    if (!record) continue;
    StorageItem item;
    const std::string stem(parts.stem);
    item.hidden = listing.has(stem + ".hidden");
    // An image of 900,000 bytes, a preview of 60,000 and a record of 300 give 960,300; a file
    // absent from the listing counts as 0.
    item.bytes = saturating_add(
        saturating_add(listing.size(stem + ".png"), listing.size(stem + "-preview.png")),
        entry.size);
    item.has_project = storage_fs::entry_exists(*root / "projects" / (record->id + ".json"));
    // A capture's own project shares its id and is already reported by has_project, so only other
    // projects are listed here.
    if (auto it = refs->find(record->id); it != refs->end())
      for (const auto& project : it->second)
        if (project != record->id) item.referenced_by.push_back(project);
    // The record is moved last because its id is still needed by the look-ups above.
    item.record = std::move(*record);
    usage.captures.push_back(std::move(item));
  }
  // Captures with the same timestamp keep the order of the folder listing.
  std::stable_sort(usage.captures.begin(), usage.captures.end(), [](const auto& a, const auto& b) {
    return a.record.created_at > b.record.created_at;
  });

  for (auto [name, field] : {std::pair{"captures", &StorageUsage::capture_bytes},
                             std::pair{"projects", &StorageUsage::project_bytes},
                             std::pair{"assets", &StorageUsage::asset_bytes},
                             std::pair{"recordings", &StorageUsage::recording_bytes}}) {
    // The captures total covers every regular file in the folder, hidden marks and images with
    // unreadable records included, so it can differ from the sum of the items' bytes.
    auto bytes = folder_file_bytes(name == std::string_view("captures") ? *dir : *root / name);
    if (!bytes) return fail(bytes.error());
    usage.*field = *bytes;
  }
  const fs::path recordings = *root / "recordings";
  // A library without a recordings folder keeps the count at its initial 0; list_dir is asked only
  // once the folder is known to exist.
  if (storage_fs::stat_path(recordings)) {
    auto listing = storage_fs::list_dir(recordings);
    if (!listing) return fail(listing.error());
    usage.recording_count = count_json_files(*listing);
  }
  usage.total_bytes = saturating_add(saturating_add(usage.capture_bytes, usage.project_bytes),
                                     saturating_add(usage.asset_bytes, usage.recording_bytes));
  usage.folder = path_text(*dir);
  return usage;
}

shell::Task<Result<StorageUsage>> storage_usage(App app) {
  // What is counted is what is listed: images a crash left without a record
  // go first, under the lock that keeps a capture being added out.
  auto job = [app]() -> Result<StorageUsage> {
    if (auto swept = app.state.library.with_library([&] { return remove_recordless_images(app); });
        !swept)
      return fail(swept.error());
    // The lock is released by now; it covers only the clean-up, not the counting.
    return compute_storage_usage(app);
  };
  auto result = co_await app.runtime.run_blocking(std::move(job));
  co_return result;
}

// All checks that can refuse come before the first removal, so a capture used elsewhere loses
// nothing. The record is read first because its id names every other file.
Status delete_capture_files(const App& app, std::string_view id) {
  // Every file goes by unlink, which removes a link and never what it names.
  auto record = read_capture_record_to_delete(app, id);
  if (!record) return fail(record.error());
  auto refs = load_project_references(app);
  if (!refs) return fail(refs.error());
  if (auto it = refs->find(record->id); it != refs->end()) {
    // For capture a, references from projects a and b give 1 and the deletion is refused; a
    // reference from a alone gives 0 and it goes on, since that project is deleted along with the
    // capture.
    const auto others = std::count_if(it->second.begin(), it->second.end(),
                                      [&](const auto& project) { return project != record->id; });
    if (others > 0) return fail(fmt::format("Capture is used by {} editable project(s)", others));
  }
  auto project = project_path(app, record->id);
  if (!project) return fail(project.error());
  if (const auto st = storage_fs::lstat_path(*project)) {
    // Whatever stands under the project's name goes as an entry (a link, a
    // FIFO, a damaged file); a folder only when empty, as what it holds is
    // nothing this program wrote. A folder left names no capture once this
    // one is gone, so it does not keep the capture.
    if (!S_ISDIR(st->st_mode)) {
      if (auto removed = storage_fs::remove_file(*project); !removed) return removed;
    } else {
      (void)::rmdir(project->c_str());
    }
  }
  auto meta = capture_metadata_path(app, record->id);
  if (!meta) return fail(meta.error());
  const fs::path dir = meta->parent_path();
  // The record goes last: if an earlier removal fails, the capture is still found by its record
  // and the deletion can be tried again.
  for (const fs::path& file : {dir / (record->id + "-preview.png"), dir / (record->id + ".png"),
                               dir / (record->id + ".hidden"), *meta}) {
    // Files already gone are skipped, which lets a repeated deletion finish. Examining the entry
    // itself, not its target, means a dangling link is still found and removed.
    if (!storage_fs::lstat_path(file)) continue;
    if (auto removed = storage_fs::remove_file(file); !removed) return removed;
  }
  return {};
}

// Takes the library lock itself; code already inside with_library, such as the retention sweep,
// calls delete_capture_files directly.
Status delete_capture_locked(const App& app, std::string_view id) {
  return app.state.library.with_library([&]() -> Status { return delete_capture_files(app, id); });
}

// The job gets its own copy of the id because the steps after the await still use it. Nothing is
// closed, forgotten or announced unless the files were deleted first, and each later step runs
// only if the one before it succeeded.
shell::Task<Status> delete_capture_permanently(App app, std::string id) {
  auto job = [app, id] { return delete_capture_locked(app, id); };
  auto deleted = co_await app.runtime.run_blocking(std::move(job));
  if (!deleted) co_return deleted;
  if (auto closed = neighbour_close_capture_preview(app, id); !closed) co_return closed;
  if (auto forgot = storage_detail::forget_selected_capture(app, id); !forgot) co_return forgot;
  if (auto sent = app.shell.events().emit("captures-changed", Json(id)); !sent) co_return sent;
  co_return app.shell.events().emit("capture-deleted", Json(id));
}

}  // namespace bm
