#include "storage/recents.hpp"
#include "core/file.hpp"

#include <algorithm>

#include "core/base64.hpp"
#include "core/files.hpp"
#include "storage/detail.hpp"
#include "storage/fs_util.hpp"
#include "storage/neighbours.hpp"

namespace bm {

namespace fs = std::filesystem;

void to_json(Json& json, const CaptureData& data) {
  json = Json::object();
  json["record"] = Json(data.record);
  json["dataUrl"] = data.data_url;
}

Result<std::vector<CaptureRecord>> list_captures(const App& app) {
  auto dir = captures_dir(app);
  if (!dir) return fail(dir.error());
  auto entries = storage_fs::list_dir(*dir);
  if (!entries) return fail(entries.error());
  std::vector<CaptureRecord> records;
  for (const auto& entry : *entries) {
    const auto parts = storage_fs::split_name(entry.name);
    if (parts.extension != "json" || !storage_fs::valid_utf8(parts.stem)) continue;
    if (storage_fs::entry_exists(*dir / (std::string(parts.stem) + ".hidden"))) continue;
    auto record = read_capture_record(app, parts.stem);
    if (record) records.push_back(std::move(*record));
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const auto& a, const auto& b) { return a.created_at > b.created_at; });
  if (records.size() > kMaxRecentCaptures) records.resize(kMaxRecentCaptures);
  return records;
}

Result<CaptureData> read_capture_data_url(const App& app, std::string_view id, bool thumbnail) {
  auto record = read_capture_record(app, id);
  if (!record) return fail(record.error());
  const fs::path file = thumbnail ? record->thumbnail_path : record->path;
  const auto st = storage_fs::lstat_path(file);
  if (!st) return fail(last_os_error());
  if (static_cast<uint64_t>(st->st_size) > kMaxStoredPngBytes) return fail("Capture is too large");
  auto bytes = read_regular_file(file, {kMaxStoredPngBytes, "Capture is too large"});
  if (!bytes) return fail(bytes.error());
  return CaptureData{std::move(*record), "data:image/png;base64," + base64_encode(*bytes)};
}

shell::Task<Result<CaptureData>> get_capture(App app, std::string id, bool thumbnail) {
  auto job = [app, id, thumbnail] { return read_capture_data_url(app, id, thumbnail); };
  auto data = co_await app.runtime.run_blocking(std::move(job));
  co_return data;
}

Status hide_capture_from_recents(const App& app, std::string_view id) {
  auto record = read_capture_record(app, id);
  if (!record) return fail(record.error());
  auto meta = capture_metadata_path(app, id);
  if (!meta) return fail(meta.error());
  return storage_fs::write_whole_file(fs::path(*meta).replace_extension("hidden"), {});
}

}  // namespace bm

namespace bm::storage_detail {

Status forget_selected_capture(const App& app, std::string_view id) {
  auto selected = app.state.selected_capture_id.lock();
  if (!selected) return fail(selected.error());
  if (**selected == id) (**selected).reset();
  return {};
}

}  // namespace bm::storage_detail

namespace bm {

shell::Task<Status> remove_recent_capture(App app, std::string id) {
  auto job = [app, id] { return hide_capture_from_recents(app, id); };
  auto hidden = co_await app.runtime.run_blocking(std::move(job));
  if (!hidden) co_return fail(hidden.error());
  if (auto closed = neighbour_close_capture_preview(app, id); !closed) co_return closed;
  if (auto forgot = storage_detail::forget_selected_capture(app, id); !forgot) co_return forgot;
  co_return app.shell.events().emit("captures-changed", Json(id));
}

Status open_captures_folder(const App& app) {
  auto dir = captures_dir(app);
  if (!dir) return fail(dir.error());
  return app.shell.launcher().open_folder(*dir);
}

}  // namespace bm
