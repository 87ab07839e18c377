/*
 * Finds, lists, hides and deletes finished recordings, where a recording is a JSON record plus a
 * media file in one folder. An identifier is checked before it becomes part of a path, the record
 * is parsed, its format picks the media file's extension, and the paths handed out are built from
 * the folder and the identifier. Work on a single recording starts at load_recording, while
 * listing walks the folder and goes through a record cache reached by with_records. Hiding adds a
 * marker file and leaves the recording in place; deletion runs under with_library and also
 * consults the session and the last result.
 */
#include "recording/library.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <system_error>

#include "app/library.hpp"
#include "core/file.hpp"
#include "core/files.hpp"
#include "core/ids.hpp"
#include "core/json_record.hpp"
#include "storage/checked_folder.hpp"
#include "storage/fs_util.hpp"

namespace bm {

namespace fs = std::filesystem;

namespace {

// The stored form. Only the format and the numbers are kept; the paths are
// rebuilt from the identifier, so a record cannot point anywhere else.
struct StoredRecording {
  // The parser fills `id`, `path` and `thumbnail_path` because the record must have them, but
  // results are built from the identifier asked for and never from these.
  std::string id, path, thumbnail_path, format;
  double duration_seconds = 0;
  uint32_t width = 0, height = 0;
  // Stays 0 when a record has no "createdAt"; such a recording sorts after the dated ones.
  uint64_t created_at = 0;
};

// The accepted text later becomes a file extension, so limiting it to two words also keeps path
// separators and other names out of the media file's name.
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

// Built once, on the first call, and shared by later ones. A field marked kRequired makes a record
// without it fail to parse, and then the recording is not listed.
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

// The text view borrows `bytes` without copying, so the buffer must outlive the call; the strings
// in the result are its own.
Result<StoredRecording> parse_record(const std::vector<uint8_t>& bytes) {
  return read_record_text<StoredRecording>(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
      "struct RecordingResult", stored_fields());
}

// A regular file under that very name, never what a link there names.
bool regular_file_at(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The media file of a record: a regular file of the folder itself. A link is
// never followed out of the library: a recording whose media is one is not
// listed, saved or served, and the start-up clean-up removes it as a link.
bool media_present(const File& folder, const std::string& name) {
  struct stat st {};
  return ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode);
}

// What makes a recording: its record "{id}.json" in the open folder, a regular
// file (never a link, never waited on) of at most kMaxRecordingRecordBytes
// that parses, and its media file present.
Result<StoredRecording> load_stored_at(const File& folder, std::string_view id) {
  // The record has to be read and parsed before the media file can be looked for, since only its
  // format tells the name: with "gif" the file must be "{id}.gif", and an "{id}.mp4" beside it
  // does not count.
  auto bytes = read_regular_file_at(folder, std::string(id) + ".json", kMaxRecordingRecordBytes);
  if (!bytes) return fail(bytes.error());
  auto stored = parse_record(*bytes);
  if (!stored) return fail(stored.error());
  if (!media_present(folder, std::string(id) + "." + stored->format))
    return fail("Recording file no longer exists");
  return stored;
}

}  // namespace

Result<fs::path> recording_metadata_path(const App& app, std::string_view id) {
  // The check comes before the identifier is joined to the folder, as it may come from outside the
  // program.
  if (!is_canonical_id(id)) return fail("Invalid recording ID");
  auto dir = recordings_dir(app);
  if (!dir) return fail(dir.error());
  return *dir / (std::string(id) + ".json");
}

Result<RecordingResult> load_recording(const App& app, std::string_view id) {
  auto record_path = recording_metadata_path(app, id);
  if (!record_path) return fail(record_path.error());
  const fs::path dir = record_path->parent_path();
  // O_PATH gives a handle that serves only as the base for lookups by name; it cannot list the
  // folder, which is why read_recordings opens it with O_RDONLY.
  auto folder = File::open(dir, O_PATH | O_DIRECTORY);
  if (!folder) return fail(folder.error());
  auto stored = load_stored_at(*folder, id);
  if (!stored) return fail(stored.error());
  const fs::path media = dir / (std::string(id) + "." + stored->format);

  RecordingResult result;
  result.id = std::string(id);
  result.path = media.string();
  // Given without checking that the file exists: a recording may lack its thumbnail, so users of
  // this path must cope with that.
  result.thumbnail_path = (dir / (std::string(id) + ".png")).string();
  result.format = stored->format;
  result.duration_seconds = stored->duration_seconds;
  result.width = stored->width;
  result.height = stored->height;
  result.created_at = stored->created_at;
  return result;
}

// Decides in three steps: a bad name is broken, a record that loads is not, and for the rest the
// cause of the failure is looked into, so that a passing read error does not condemn a good
// recording.
bool record_is_broken(const File& folder, std::string_view stem) {
  if (!is_canonical_id(stem)) return true;
  if (load_stored_at(folder, stem)) return false;
  // A plain record of a fitting size that cannot be read just now (no
  // access, an I/O error) may read later: it and its recording stay.
  const std::string record = std::string(stem) + ".json";
  struct stat st {};
  const bool plain = ::fstatat(folder.get(), record.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISREG(st.st_mode) && uint64_t(st.st_size) <= kMaxRecordingRecordBytes;
  // The load has failed by now. If the record can be read, the fault lies in its content or its
  // media, so it is broken. A 300-byte regular file that gives a permission error has `plain` true
  // and no bytes, so the answer is false. A record that is gone makes `plain` false and counts as
  // broken.
  return !plain || read_regular_file_at(folder, record, kMaxRecordingRecordBytes).has_value();
}

namespace {

// The change time is compared too, because a program can set the modification time back after a
// same-size edit. Times are joined into nanoseconds: 2 s and 5 ns become 2'000'000'005.
bool same_file(const RecordingRecordCache::Entry& entry, const struct stat& st) {
  return entry.inode == uint64_t(st.st_ino) && entry.size == uint64_t(st.st_size) &&
         entry.modified_ns == int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec &&
         entry.changed_ns == int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
}

// The record `name` as the cache knows it, read again only when the file
// changed; a read failure is not remembered, so the next poll tries again.
std::optional<RecordingResult> cached_record(RecordingRecordCache& cache, const File& folder,
                                             const std::string& name, const struct stat& st) {
  // A hit may hold no record, which means the file was read before and did not parse; it is not
  // read again until it changes. The caller gets a copy, so the paths it fills in do not reach the
  // cache.
  if (auto it = cache.by_name.find(name); it != cache.by_name.end() && same_file(it->second, st))
    return it->second.record;
  auto bytes = read_regular_file_at(folder, name, kMaxRecordingRecordBytes);
  if (!bytes) {
    cache.by_name.erase(name);
    return std::nullopt;
  }
  // The identity comes from the listing, taken before the read. If the file is rewritten in
  // between, the entry carries the older times, fails the next comparison and is read again.
  RecordingRecordCache::Entry entry{uint64_t(st.st_ino), uint64_t(st.st_size),
                                    int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                                    int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec,
                                    std::nullopt};
  if (auto stored = parse_record(*bytes)) {
    RecordingResult r;
    // Cuts the five characters of ".json", which the caller has already found at the end of the
    // name.
    r.id = name.substr(0, name.size() - 5);
    r.format = stored->format;
    r.duration_seconds = stored->duration_seconds;
    r.width = stored->width;
    r.height = stored->height;
    r.created_at = stored->created_at;
    entry.record = std::move(r);
  }
  return cache.by_name.insert_or_assign(name, std::move(entry)).first->second.record;
}

}  // namespace

Result<std::vector<RecordingResult>> read_recordings(const App& app) {
  auto dir = recordings_dir(app);
  if (!dir) return fail(dir.error());
  auto opened = File::open(*dir, O_RDONLY | O_DIRECTORY);
  if (!opened) return fail(opened.error());
  const File& folder = *opened;
  auto read = app.state.recording.with_records(
      [&](RecordingRecordCache& cache) -> Result<std::vector<RecordingResult>> {
        // Every record that does not load is skipped: one bad file never hides the
        // others. Only records whose file changed since the last call are read.
        std::vector<RecordingResult> out;
        // Names met in this pass, used afterwards to prune the cache. Adding to a set does not
        // move its elements, so the `key` reference below stays valid.
        std::set<std::string, std::less<>> seen;
        auto listed =
            for_each_file_in(folder, [&](std::string_view name, const struct stat& st) -> Status {
              // The suffix test must come first: it ensures at least five characters, so the
              // subtraction cannot wrap around.
              if (!name.ends_with(".json") || !is_canonical_id(name.substr(0, name.size() - 5)))
                return Status{};
              const std::string& key = *seen.emplace(name).first;
              auto record = cached_record(cache, folder, key, st);
              if (!record) return Status{};
              const std::string media = record->id + "." + record->format;
              // Checked on every call and not cached, since the media can vanish while its record
              // stays unchanged.
              if (!media_present(folder, media)) return Status{};
              record->path = (*dir / media).string();
              record->thumbnail_path = (*dir / (record->id + ".png")).string();
              out.push_back(std::move(*record));
              return Status{};
            });
        // Returns before the pruning below, because after a listing cut short `seen` would lack
        // names that still exist and their entries would be lost.
        if (!listed) return fail(listed.error());
        std::erase_if(cache.by_name,
                      [&](const auto& entry) { return !seen.contains(entry.first); });
        // Recordings with equal times keep the order in which the folder listed them.
        std::ranges::stable_sort(out, [](const RecordingResult& a, const RecordingResult& b) {
          return a.created_at > b.created_at;
        });
        return out;
      });
  if (!read) return fail(read.error());
  return std::move(*read);
}

namespace {

Result<fs::path> hidden_marker_path(const App& app, std::string_view id) {
  // Going through the record's path brings the identifier check along; "{id}.json" then becomes
  // "{id}.hidden".
  auto record = recording_metadata_path(app, id);
  if (!record) return fail(record.error());
  return fs::path(*record).replace_extension("hidden");
}

}  // namespace

Result<std::vector<RecordingResult>> list_recent_recordings(const App& app) {
  auto dir = recordings_dir(app);
  if (!dir) return fail(dir.error());
  auto all = read_recordings(app);
  if (!all) return fail(all.error());
  // Only this list honours the marker: a hidden recording still loads by its identifier and can be
  // copied or deleted.
  std::erase_if(*all, [&](const RecordingResult& r) {
    return storage_fs::entry_exists(*dir / (r.id + ".hidden"));
  });
  return all;
}

Status remove_recent_recording(const App& app, std::string_view id) {
  // Loading first means that no marker is written for a recording that does not exist.
  if (auto loaded = load_recording(app, id); !loaded) return fail(loaded.error());
  auto marker = hidden_marker_path(app, id);
  if (!marker) return fail(marker.error());
  if (auto written = storage_fs::write_whole_file(*marker, {}); !written) return written;
  // Sent after the marker is written, so a listener that lists again at once no longer gets the
  // recording.
  return app.shell.events().emit("recordings-changed", Json(std::string(id)));
}

Status delete_recording(const App& app, std::string_view id) {
  return app.state.library.with_library([&]() -> Status {
    auto loaded = load_recording(app, id);
    if (!loaded) return fail(loaded.error());
    auto running =
        app.state.recording.with_session([&](const std::optional<RecordingSession>& session) {
          // Without a session this is false, and the deletion goes on.
          return session && session->id == id;
        });
    if (!running) return fail(running.error());
    if (*running) return fail("Stop the recording before deleting it");
    // The media goes first: should a later step fail, the record left behind no longer loads, so a
    // half-deleted recording is not listed.
    if (auto removed = storage_fs::remove_file(loaded->path); !removed) return removed;
    if (storage_fs::entry_exists(loaded->thumbnail_path))
      if (auto removed = storage_fs::remove_file(loaded->thumbnail_path); !removed) return removed;
    auto record = recording_metadata_path(app, id);
    if (!record) return fail(record.error());
    if (auto removed = storage_fs::remove_file(*record); !removed) return removed;
    // The recording is already gone here, so a marker that cannot be removed is not reported.
    storage_fs::remove_quietly({fs::path(*record).replace_extension("hidden")});

    // Clears the remembered last result if it is this recording, as its paths now lead nowhere.
    // The event's own failure is ignored because the files are already removed.
    return app.state.recording.with_last([&](std::optional<RecordingResult>& last) {
      if (last && last->id == id) last.reset();
      (void)app.shell.events().emit("recordings-changed", Json(std::string(id)));
    });
  });
}

Status copy_recording_path(const App& app, std::string_view id) {
  auto loaded = load_recording(app, id);
  if (!loaded) return fail(loaded.error());
  // The file may have gone between the load and now.
  if (!regular_file_at(loaded->path)) return fail("Recording file no longer exists");
  return app.shell.clipboard().set_text(loaded->path);
}

Json recording_to_json(const RecordingResult& r) {
  Json j = Json::object();
  j["id"] = r.id;
  j["path"] = r.path;
  j["thumbnailPath"] = r.thumbnail_path;
  j["format"] = r.format;
  // JSON has no form for NaN or infinity, so these and a missing duration become null. The first
  // test asks whether a value is present, so a duration of 0 is still written as 0.
  j["durationSeconds"] =
      r.duration_seconds && std::isfinite(*r.duration_seconds) ? Json(*r.duration_seconds) : Json();
  j["width"] = r.width;
  j["height"] = r.height;
  j["createdAt"] = r.created_at;
  return j;
}

Json recordings_to_json(const std::vector<RecordingResult>& results) {
  // Starts as an array so that no recordings gives [] and not null.
  Json list = Json::array();
  for (const auto& r : results) list.push_back(recording_to_json(r));
  return list;
}

}  // namespace bm
