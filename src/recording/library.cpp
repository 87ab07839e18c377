#include "recording/library.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <system_error>

#include "app/paths.hpp"
#include "core/files.hpp"
#include "core/ids.hpp"
#include "core/json_record.hpp"

namespace bm {

namespace fs = std::filesystem;

namespace {

// The stored form. Only the format and the numbers are kept; the paths are
// rebuilt from the identifier, so a record cannot point anywhere else.
struct StoredRecording {
  std::string id, path, thumbnail_path, format;
  double duration_seconds = 0;
  uint32_t width = 0, height = 0;
  uint64_t created_at = 0;
};

Status read_format(const JsonIn& in, StoredRecording& r) {
  std::string text;
  if (auto ok = read_value(in, text); !ok) return ok;
  if (text != "mp4" && text != "gif") {
    static constexpr std::array<std::string_view, 2> kFormats = {"mp4", "gif"};
    return fail(in.fault(unknown_variant(text, kFormats)));
  }
  r.format = std::move(text);
  return {};
}

const RecordFields<StoredRecording>& stored_fields() {
  static const RecordFields<StoredRecording> fields = {
      {"id", field_reader(&StoredRecording::id), kRequired},
      {"path", field_reader(&StoredRecording::path), kRequired},
      {"thumbnailPath", field_reader(&StoredRecording::thumbnail_path), kRequired},
      {"format", read_format, kRequired},
      {"durationSeconds", field_reader(&StoredRecording::duration_seconds), kRequired},
      {"width", field_reader(&StoredRecording::width), kRequired},
      {"height", field_reader(&StoredRecording::height), kRequired},
      {"createdAt", field_reader(&StoredRecording::created_at), kOptional},
  };
  return fields;
}

bool regular_file_at(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Result<fs::path> recordings_dir(const App& /*app*/) {
  auto root = data_dir();
  if (!root) return fail(root.error());
  fs::path dir = *root / "recordings";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return dir;
}

Result<fs::path> recording_metadata_path(const App& app, std::string_view id) {
  if (!is_canonical_id(id)) return fail("Invalid recording ID");
  auto dir = recordings_dir(app);
  if (!dir) return fail(dir.error());
  return *dir / (std::string(id) + ".json");
}

Result<RecordingResult> load_recording(const App& app, std::string_view id) {
  auto record_path = recording_metadata_path(app, id);
  if (!record_path) return fail(record_path.error());
  auto bytes = read_file(*record_path);
  if (!bytes) return fail(bytes.error());
  auto stored = read_record_text<StoredRecording>(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
      "struct RecordingResult", stored_fields());
  if (!stored) return fail(stored.error());

  const fs::path dir = record_path->parent_path();
  const fs::path media = dir / (std::string(id) + "." + stored->format);
  if (!regular_file_at(media)) return fail("Recording file no longer exists");

  RecordingResult result;
  result.id = std::string(id);
  result.path = media.string();
  result.thumbnail_path = (dir / (std::string(id) + ".png")).string();
  result.format = stored->format;
  result.duration_seconds = stored->duration_seconds;
  result.width = stored->width;
  result.height = stored->height;
  result.created_at = stored->created_at;
  return result;
}

Result<std::vector<RecordingResult>> read_recordings(const App& app) {
  auto dir = recordings_dir(app);
  if (!dir) return fail(dir.error());
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  if (ec) return fail(os_error_text(ec.value()));
  std::vector<RecordingResult> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (p.extension() != ".json") continue;
    if (auto loaded = load_recording(app, p.stem().string())) out.push_back(std::move(*loaded));
  }
  std::ranges::stable_sort(out, [](const RecordingResult& a, const RecordingResult& b) {
    return a.created_at > b.created_at;
  });
  return out;
}

Json recording_to_json(const RecordingResult& r) {
  Json j = Json::object();
  j["id"] = r.id;
  j["path"] = r.path;
  j["thumbnailPath"] = r.thumbnail_path;
  j["format"] = r.format;
  j["durationSeconds"] =
      r.duration_seconds && std::isfinite(*r.duration_seconds) ? Json(*r.duration_seconds) : Json();
  j["width"] = r.width;
  j["height"] = r.height;
  j["createdAt"] = r.created_at;
  return j;
}

}  // namespace bm
