/*
 * Reads stored captures back for display and hides them from the list. Listing walks the captures
 * folder for record files and skips those with a .hidden marker beside them, so hiding deletes
 * nothing. A single capture is read as a base64 data URL or as decoded pixels behind a short
 * header, and both ways get the file's path from read_capture_record. The coroutines pass the file
 * work to run_blocking and carry on with its result.
 */
#include "storage/recents.hpp"
#include "core/file.hpp"

#include <algorithm>
#include <cstring>

#include "core/base64.hpp"
#include "core/files.hpp"
#include "core/utf8.hpp"
#include "media/png.hpp"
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
    // A name without an extension compares unequal to "json" as well, so images, markers and bare
    // names all drop out here.
    if (parts.extension != "json" || !is_utf8(parts.stem)) continue;
    if (storage_fs::entry_exists(*dir / (std::string(parts.stem) + ".hidden"))) continue;
    // A failed read skips this one capture and not the whole list. It also refuses a stem that is
    // not a canonical ID.
    auto record = read_capture_record(app, parts.stem);
    if (record) records.push_back(std::move(*record));
  }
  // Sorting comes before the cut so that the oldest fall off: of 130 records, the 30 with the
  // smallest created_at are dropped.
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
  // Refuses an oversized file before reading it. The read gets the same limit again, since the
  // file can grow in between.
  if (static_cast<uint64_t>(st->st_size) > kMaxStoredPngBytes) return fail("Capture is too large");
  auto bytes = read_regular_file(file, {kMaxStoredPngBytes, "Capture is too large"});
  if (!bytes) return fail(bytes.error());
  // Base64 turns three bytes into four characters, so a 3 MB file becomes about 4 MB of text.
  return CaptureData{std::move(*record), "data:image/png;base64," + base64_encode(*bytes)};
}

Result<std::vector<uint8_t>> read_capture_pixels(const App& app, std::string_view id,
                                                 bool thumbnail) {
  auto record = read_capture_record(app, id);
  if (!record) return fail(record.error());
  auto png = read_capture_image(thumbnail ? record->thumbnail_path : record->path);
  if (!png) return fail(png.error());
  // The buffer needs its size before decoding, and the record cannot give it for a thumbnail: its
  // width and height are those of the full image.
  auto size = media::read_png_size(*png, kCaptureDecodeLimits);
  if (!size) return fail(size.error());
  const std::string json = write_json(Json(*record));
  // With 200 bytes of JSON the pixels start at offset 212. Nothing pads the JSON, so that offset
  // need not be a multiple of four.
  const size_t head = kCapturePixelsHeader + json.size();
  // A kept buffer (the shell hands it back once sent): a 4K image is 33 MB,
  // and fresh pages of that cost more than its decode. It has the room the
  // decode works in, a byte a row more than the pixels, cut off after.
  std::vector<uint8_t> out =
      app.state.capture.frames.take_bytes(head + media::png_decode_bytes(*size));
  put_u32_le(out.data(), size->width);
  put_u32_le(out.data() + 4, size->height);
  put_u32_le(out.data() + 8, static_cast<uint32_t>(json.size()));
  std::memcpy(out.data() + kCapturePixelsHeader, json.data(), json.size());
  // Decodes straight into the place behind the JSON, which spares a second pixel buffer and a
  // copy.
  auto decoded =
      media::decode_png_into(*png, kCaptureDecodeLimits, std::span<uint8_t>(out).subspan(head));
  if (!decoded) {
    // On failure the buffer goes back to the pool here; on success it leaves with the answer.
    app.state.capture.frames.give_back_bytes(std::move(out));
    return fail(decoded.error());
  }
  // A 100 by 50 image keeps 100 * 50 * 4 = 20,000 bytes after the head. Widening the width first
  // keeps the product from wrapping at 32 bits.
  out.resize(head + size_t{size->width} * size->height * 4);
  return out;
}

shell::Task<Result<CaptureAnswer>> get_capture(App app, std::string id, bool thumbnail,
                                               bool pixels) {
  if (pixels) {
    auto job = [app, id, thumbnail] { return read_capture_pixels(app, id, thumbnail); };
    auto bytes = co_await app.runtime.run_blocking(std::move(job));
    if (!bytes) co_return fail(bytes.error());
    co_return CaptureAnswer(std::move(*bytes));
  }
  // Three arguments select the data URL overload below, so this is not a recursive call.
  auto data = co_await get_capture(std::move(app), std::move(id), thumbnail);
  if (!data) co_return fail(data.error());
  co_return CaptureAnswer(Json(*data));
}

shell::Task<Result<CaptureData>> get_capture(App app, std::string id, bool thumbnail) {
  // The job captures copies, so it does not depend on this coroutine's parameters while it runs.
  auto job = [app, id, thumbnail] { return read_capture_data_url(app, id, thumbnail); };
  auto data = co_await app.runtime.run_blocking(std::move(job));
  co_return data;
}

// Reading the record first means an unknown ID leaves no stray marker. Hiding a capture twice just
// truncates the same empty file again.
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
  return app.state.library.unselect_capture(id);
}

}  // namespace bm::storage_detail

namespace bm {

// The marker is written first, so a failure there leaves the preview and the selection untouched.
// The event goes last, when a listener that lists the captures again no longer finds this one.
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
