#pragma once
// Retention: deletes captures older than Preferences.retentionDays, except
// those in use (open in the editor, previewed, referenced by a project or
// owning one).
#include <cstdint>

#include "app/app.hpp"
#include "shell/runtime.hpp"

namespace bm {

inline constexpr uint64_t kMsPerDay = 86'400'000;

// One pass under library_lock; the number of captures deleted.
Result<uint32_t> retention_sweep(const App& app);
// The sweep on the blocking pool, then "captures-changed" "retention" when it
// deleted any.
shell::Task<Result<uint32_t>> run_retention(App app);
shell::Task<Result<uint32_t>> apply_retention(App app);

}  // namespace bm
