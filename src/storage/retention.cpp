/*
 * Deletes captures that have outlived the period set in the preferences. The sweep runs inside the
 * library lock: it works out a cutoff time, loads the project references and the folder listing
 * once, then tests each record file against them and hands the expired ones to
 * delete_capture_files. The coroutines run that sweep off the calling thread and emit an event
 * when the count is above zero.
 */
#include "storage/retention.hpp"

#include <algorithm>

#include "core/clock.hpp"
#include "core/utf8.hpp"
#include "preferences/preferences.hpp"
#include "project_document/project_references.hpp"
#include "storage/fs_util.hpp"
#include "storage/records.hpp"
#include "storage/usage.hpp"

namespace bm {

namespace fs = std::filesystem;

Result<uint32_t> retention_sweep(const App& app) {
  return app.state.library.with_library([&]() -> Result<uint32_t> {
    auto prefs = current_preferences(app.state);
    if (!prefs) return fail(prefs.error());
    // No period set means captures are kept for good, so the sweep ends before it touches the
    // disk.
    if (!prefs->retention_days) return 0u;
    if (*prefs->retention_days == 0) return fail("Retention period must be positive");
    const int64_t now_signed = now_ms();
    if (now_signed < 0) return fail("the system clock is set before 1970");
    const uint64_t now = static_cast<uint64_t>(now_signed);
    const uint64_t span = uint64_t{*prefs->retention_days} * kMsPerDay;
    // At now = 1,700,000,000,000 and 30 days, span is 2,592,000,000 and the cutoff
    // 1,697,408,000,000. A span longer than the time since 1970 would wrap the unsigned
    // subtraction; a cutoff of 0 expires nothing instead.
    const uint64_t cutoff = span > now ? 0 : now - span;

    auto refs = load_project_references(app);
    if (!refs) return fail(refs.error());
    auto dir = captures_dir(app);
    if (!dir) return fail(dir.error());
    auto entries = storage_fs::list_dir(*dir);
    if (!entries) return fail(entries.error());

    uint32_t count = 0;
    for (const auto& entry : *entries) {
      const auto parts = storage_fs::split_name(entry.name);
      if (parts.extension != "json" || !is_utf8(parts.stem)) continue;
      const std::string stem(parts.stem);
      auto root = library_root(app);
      if (!root) return fail(root.error());
      const bool own_project = storage_fs::entry_exists(*root / "projects" / (stem + ".json"));
      auto selected = app.state.library.is_selected(stem);
      if (!selected) return fail(selected.error());
      if (*selected) continue;
      auto previewed = app.state.previews.is_open(stem);
      if (!previewed) return fail(previewed.error());
      if (*previewed) continue;
      auto record = read_capture_record(app, stem);
      // A record that cannot be read gives no age to judge by, so its files stay.
      if (!record) continue;
      if (refs->contains(stem)) continue;
      // A capture made exactly at the cutoff is kept.
      if (record->created_at >= cutoff || own_project) continue;
      if (auto deleted = delete_capture_files(app, stem); !deleted) return fail(deleted.error());
      ++count;
    }
    return count;
  });
}

shell::Task<Result<uint32_t>> run_retention(App app) {
  auto job = [app] { return retention_sweep(app); };
  auto removed = co_await app.runtime.run_blocking(std::move(job));
  if (!removed) co_return removed;
  if (*removed > 0)
    if (auto sent = app.shell.events().emit("captures-changed", Json("retention")); !sent)
      co_return fail(sent.error());
  co_return removed;
}

shell::Task<Result<uint32_t>> apply_retention(App app) {
  auto removed = co_await run_retention(app);
  co_return removed;
}

}  // namespace bm
