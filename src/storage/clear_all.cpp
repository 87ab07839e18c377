/*
 * Deletes library files by name, working through folder descriptors that were opened and checked
 * beforehand. A table of folders and suffixes decides which names count as the library's own, and
 * one shared helper unlinks the picked entries and tallies them. Clear-all, the removal of images
 * without a record and the start-up removal of temporaries differ in the folders they open and the
 * name test they pass to that helper. The clear-all command first refuses while something is being
 * captured or recorded, then deletes on a blocking worker, and afterwards closes capture windows,
 * resets state and emits events, in that order.
 */
#include "storage/clear_all.hpp"
#include "app/capture_claim.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/file.hpp"
#include "core/files.hpp"
#include "core/ids.hpp"
#include "storage/checked_folder.hpp"
#include "storage/fs_util.hpp"
#include "storage/neighbours.hpp"
#include "storage/records.hpp"

namespace bm {

namespace fs = std::filesystem;

// The keys are spelled out apart from the field names, so renaming a field leaves the JSON
// unchanged.
void to_json(Json& json, const ClearStorageResult& result) {
  json = Json::object();
  json["removedFiles"] = result.removed_files;
  json["removedBytes"] = result.removed_bytes;
}

namespace {

struct FolderRule {
  std::string_view name;
  std::vector<std::string_view> suffixes;
};

// Order matters where one suffix ends another: the first match decides, so "-preview.png" stands
// before ".png". The other way round, {id}-preview.png would be tested as the identifier
// "{id}-preview" and kept.
const std::array<FolderRule, 4>& folder_rules() {
  static const std::array<FolderRule, 4> rules = {{
      {"captures", {"-preview.png", ".png", ".json", ".hidden"}},
      {"projects", {".json"}},  // all but recordings also hold {id}.{uuid}.tmp (below)
      {"assets", {".png"}},
      {"recordings", {".mp4", ".gif", ".png", ".json", ".json.tmp", ".hidden"}},
  }};
  return rules;
}

}  // namespace

// {id}.{uuid}.tmp, the temporary file of an atomic replace (core/files) of a
// library file named by an identifier.
bool is_replace_temp(std::string_view name) {
  // A dot, 36 characters and ".tmp" make 41, so a 77-character name leaves its first 36 to the
  // identifier test.
  constexpr size_t kTail = 36 + 5;  // ".{uuid}.tmp"
  return is_replace_temporary(name) && is_canonical_id(name.substr(0, name.size() - kTail));
}

namespace {

struct CheckedFolder {
  // Points into the static table, so it stays valid as the vector grows.
  const FolderRule* rule;
  File fd;
};

// Removes the entries of `folder` whose names `remove` picks; links and
// folders stay.
template <class Pick>
Status remove_files_in(const File& folder, Pick remove, ClearStorageResult& result) {
  return for_each_file_in(folder, [&](std::string_view name, const struct stat& st) -> Status {
    // Success here means "go on": the entry stays and the walk continues.
    if (!remove(name)) return {};
    // The name is resolved against the open descriptor, not a path. A failed unlink ends the walk;
    // entries removed before it stay removed.
    if (::unlinkat(folder.get(), std::string(name).c_str(), 0) != 0) return fail(last_os_error());
    if (result.removed_files != UINT32_MAX) ++result.removed_files;
    result.removed_bytes =
        storage_fs::saturating_add(result.removed_bytes, static_cast<uint64_t>(st.st_size));
    return {};
  });
}

}  // namespace

bool is_library_file_name(std::string_view folder, std::string_view name) {
  for (const FolderRule& rule : folder_rules()) {
    if (rule.name != folder) continue;
    for (std::string_view suffix : rule.suffixes)
      if (name.ends_with(suffix))
        return is_canonical_id(name.substr(0, name.size() - suffix.size()));
    // Recordings have their own temporary form, {id}.json.tmp, in the table, so the
    // {id}.{uuid}.tmp form is not accepted there.
    return folder != "recordings" && is_replace_temp(name);
  }
  return false;
}

Result<ClearStorageResult> clear_library_folders(const App& app) {
  return app.state.library.with_library([&]() -> Result<ClearStorageResult> {
    // Check phase: every folder is examined and opened before anything goes.
    std::vector<CheckedFolder> checked;
    for (const FolderRule& rule : folder_rules()) {
      auto fd = open_checked_library_folder(app, rule.name);
      // A refused folder ends the call while all four are still untouched.
      if (!fd) return fail(fd.error());
      if (*fd) checked.push_back({&rule, std::move(*fd)});
    }

    ClearStorageResult result;
    for (const CheckedFolder& folder : checked) {
      const auto ours = [&](std::string_view name) {
        return is_library_file_name(folder.rule->name, name);
      };
      if (auto cleared = remove_files_in(folder.fd, ours, result); !cleared)
        return fail(cleared.error());
    }
    return result;
  });
}

Status remove_recordless_images(const App& app) {
  auto captures = open_checked_library_folder(app, "captures");
  if (!captures) return fail(captures.error());
  if (!*captures) return {};
  const auto orphan = [&](std::string_view name) {
    for (std::string_view suffix : {std::string_view("-preview.png"), std::string_view(".png")}) {
      if (!name.ends_with(suffix)) continue;
      const std::string_view id = name.substr(0, name.size() - suffix.size());
      // Returning here keeps {id}-preview.png from being tried again as a plain ".png" name.
      if (!is_canonical_id(id)) return false;
      struct stat st {};
      const std::string record = std::string(id) + ".json";
      // Only a definite "no such entry" makes the image an orphan; on any other error it is kept.
      // A link at the record's name counts as a record, even when its target is gone.
      return ::fstatat(captures->get(), record.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
             errno == ENOENT;
    }
    return false;
  };
  ClearStorageResult removed;
  return remove_files_in(*captures, orphan, removed);
}

Status remove_leftover_temporaries(const App& app, const fs::path& settings_folder) {
  ClearStorageResult removed;
  if (auto settings = File::open(settings_folder, O_RDONLY | O_DIRECTORY)) {
    const auto ours = [](std::string_view name) {
      // The prefix is 12 characters and ".tmp" 4, hence 16: a 52-character name has its middle 36
      // tested. The two affix tests come first, so the size is at least 16 and the subtraction
      // cannot wrap.
      return name.starts_with("preferences-") && name.ends_with(".tmp") &&
             is_canonical_id(name.substr(12, name.size() - 16));
    };
    if (auto done = remove_files_in(*settings, ours, removed); !done) return done;
  } else if (errno != ENOENT) {
    // A missing settings folder is skipped, while any other failure to open it stops before the
    // library folders are touched.
    return fail(settings.error());
  }
  for (std::string_view name : {"captures", "projects", "assets"}) {
    auto folder = open_checked_library_folder(app, name);
    if (!folder) return fail(folder.error());
    if (*folder)
      if (auto done = remove_files_in(*folder, is_replace_temp, removed); !done) return done;
  }
  return {};
}

shell::Task<Result<ClearStorageResult>> remove_all_storage(App app) {
  // Held in the coroutine's frame, so it spans the wait for the deletion and the resets after it.
  CaptureClaim claim = claim_capture(app.state);
  if (!claim) co_return fail("Finish the current capture first");
  const bool scrolling = neighbour_scrolling_capture_active(app);
  bool recording = false;
  {
    auto busy = app.state.recording.active_or_armed();
    if (!busy) co_return fail(busy.error());
    recording = *busy;
  }
  if (scrolling) co_return fail("Finish or cancel the scrolling capture first");
  if (recording) co_return fail("Stop or cancel the recording first");

  auto job = [app] { return clear_library_folders(app); };
  auto cleared = co_await app.runtime.run_blocking(std::move(job));
  // A failed deletion returns before windows, state or events are touched.
  if (!cleared) co_return fail(cleared.error());

  for (const std::string& label : app.shell.windows().labels())
    if (label.starts_with("capture-")) (void)app.shell.windows().destroy(label);

  // One lock at a time; a broken one skips the resets after it.
  for (auto reset : {+[](AppState& s) { return s.library.select_capture(std::nullopt); },
                     +[](AppState& s) { return s.previews.forget_all(); },
                     +[](AppState& s) { return s.capture.set_last_region(std::nullopt); },
                     +[](AppState& s) { return s.recording.set_last(std::nullopt); }})
    if (auto done = reset(app.state); !done) co_return fail(done.error());

  // Sent after the resets, so a listener that reads the state back finds it already cleared.
  for (auto [event, payload] :
       {std::pair{"storage-cleared", Json()}, std::pair{"captures-changed", Json("all")},
        std::pair{"recordings-changed", Json("all")}})
    if (auto sent = app.shell.events().emit(event, payload); !sent) co_return fail(sent.error());
  co_return *cleared;
}

}  // namespace bm
