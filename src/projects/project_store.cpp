/*
 * Reads and writes the project file that belongs to a capture, and applies the same rules in both
 * directions. A save turns the text into its stored form, checks the size, the rules and the
 * presence of every referenced image, and only then replaces the file. A load checks the capture,
 * the size and the rules before handing the project out. The coroutines move this work to the
 * blocking pool, and save_project also takes the library lock and drops saves that arrive late.
 */
#include "projects/project_store.hpp"
#include "core/file.hpp"

#include <sys/stat.h>

#include <future>
#include <utility>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/json_index.hpp"
#include "project_document/project_document.hpp"
#include "project_document/project_references.hpp"
#include "projects/project_assets.hpp"
#include "storage/fs_util.hpp"
#include "storage/records.hpp"

namespace bm {

namespace {

// A capture counts when its record reads; anything else must be an asset file.
Result<bool> referenced_image_present(const App& app, const std::string& id) {
  if (read_capture_record(app, id)) return true;
  auto asset = asset_path(app, id);
  if (!asset) return fail(asset.error());
  const auto st = storage_fs::stat_path(*asset);
  // A file whose metadata cannot be read counts as absent, not as an error, so the caller reports
  // the image as missing.
  return st && S_ISREG(st->st_mode);
}

}  // namespace

Result<std::optional<Json>> read_project_file(const App& app, std::string_view id) {
  // Checked first so that a missing capture is an error, while a capture without a project is a
  // success with an empty value.
  if (auto record = read_capture_record(app, id); !record) return fail(record.error());
  auto path = project_path(app, id);
  if (!path) return fail(path.error());
  const auto st = storage_fs::lstat_path(*path);
  if (!st) return std::optional<Json>{};
  if (static_cast<uint64_t>(st->st_size) > kMaxProjectBytes)
    return fail("Project exceeds the 16 MB limit");
  auto bytes = read_regular_file(*path, {kMaxProjectBytes, "Project exceeds the 16 MB limit"});
  if (!bytes) return fail(bytes.error());
  if (bytes->size() > kMaxProjectBytes) return fail("Project exceeds the 16 MB limit");
  auto document = parse_json({reinterpret_cast<const char*>(bytes->data()), bytes->size()});
  if (!document) return fail(document.error());
  // Stored files are validated again on reading, which lets list_project_images index annotation
  // members without checking for them.
  if (auto valid = validate_project(*document); !valid) return fail(valid.error());
  return std::optional<Json>(std::move(*document));
}

Result<std::string> encode_project_text(const App& app, std::string_view text) {
  // Compact, as a page sends it, the text is the stored form's size: a longer
  // one is refused before indexing, whose memory grows with the text.
  if (text.size() > kMaxProjectBytes) return fail("Project exceeds the 16 MB limit");
  auto index = index_json(text);
  if (!index) return fail(index.error());
  // The rules read the index while the stored form is written from it; the
  // job is waited for on every way out.
  auto rules = std::async(std::launch::async, [&] { return validate_project(*index); });
  std::string bytes = stored_project_text(*index);
  // Waits for the rules before any return below, as the job uses `index` by reference. The size is
  // tested next, so a project that is both too large and invalid is reported as too large.
  auto references = rules.get();
  if (bytes.size() > kMaxProjectBytes) return fail("Project exceeds the 16 MB limit");
  if (!references) return fail(references.error());
  for (const std::string& id : *references) {
    auto present = referenced_image_present(app, id);
    if (!present) return fail(present.error());
    if (!*present) return fail(fmt::format("Project image {} is missing", id));
  }
  return bytes;
}

Result<std::string> encode_project(const App& app, const Json& document) {
  return encode_project_text(app, write_json(document));
}

Status save_project_file(const App& app, std::string_view id, std::string_view text) {
  // Every check comes before the write, so a refused save leaves the earlier project file as it
  // was.
  if (auto record = read_capture_record(app, id); !record) return fail(record.error());
  auto bytes = encode_project_text(app, text);
  if (!bytes) return fail(bytes.error());
  auto path = project_path(app, id);
  if (!path) return fail(path.error());
  return write_file_replacing(*path, std::string_view(*bytes));
}

// Takes the library lock itself, unlike save_project_file, which expects it to be held.
Status save_project_locked(const App& app, std::string_view id, const Json& document) {
  return app.state.library.with_library(
      [&]() -> Status { return save_project_file(app, id, write_json(document)); });
}

shell::Task<Result<Json>> load_project(App app, std::string id) {
  auto job = [app, id = std::move(id)] { return read_project_file(app, id); };
  auto project = co_await app.runtime.run_blocking(std::move(job));
  if (!project) co_return fail(project.error());
  // The outer value is the Result, the inner one the optional project; an empty optional becomes
  // JSON null.
  co_return *project ? std::move(**project) : Json();
}

shell::Task<Result<std::vector<std::string>>> list_project_images(App app, std::string id) {
  auto job = [app, id = std::move(id)]() -> Result<std::vector<std::string>> {
    // The source capture is left out: a project on source b with images c, a and c gives a, c.
    auto project = read_project_file(app, id);
    if (!project) return fail(project.error());
    std::vector<std::string> images;
    // Read back valid: every "image" annotation has its imageId.
    if (*project)
      for (const Json& a : (**project)["annotations"])
        if (a["tool"] == "image") images.push_back(a["imageId"].get<std::string>());
    std::sort(images.begin(), images.end());
    images.erase(std::unique(images.begin(), images.end()), images.end());
    return images;
  };
  co_return co_await app.runtime.run_blocking(std::move(job));
}

shell::Task<Status> save_project(App app, std::string id, std::string text, uint64_t sequence) {
  // Saves run on several threads and may reach the lock in any order.
  auto job = [app, id = std::move(id), text = std::move(text), sequence] {
    // The order check, the write and the note share one hold of the lock; otherwise another save
    // could slip in between them.
    return app.state.library.with_library([&]() -> Status {
      auto newer = app.state.library.newer_project_save(id, sequence);
      if (!newer) return fail(newer.error());
      // A dropped save still reports success: if 5 is written before 4 arrives, 4 returns without
      // touching the file.
      if (*newer) return {};
      // A failed save returns before its sequence is noted, so it does not block older saves that
      // are still waiting.
      if (auto saved = save_project_file(app, id, text); !saved) return saved;
      if (!sequence) return {};
      return app.state.library.note_project_save(id, sequence);
    });
  };
  co_return co_await app.runtime.run_blocking(std::move(job));
}

}  // namespace bm
