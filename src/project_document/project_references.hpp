#pragma once
// Project files and the scan of every project for the captures and assets it
// refers to.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "core/result.hpp"

namespace bm {

inline constexpr uint64_t kMaxProjectBytes = 16'777'216;

// Referenced identifier -> the projects (file stems) naming it, in listing
// order, each project once. A project naming its own capture is listed too.
using ProjectReferences = std::map<std::string, std::vector<std::string>, std::less<>>;

// `projects` under the library root, made with its parents on every call.
Result<std::filesystem::path> projects_dir(const App& app);
// "Invalid project ID" unless canonical; then {id}.json in projects_dir(app).
Result<std::filesystem::path> project_path(const App& app, std::string_view id);

// Reads and validates every {id}.json of the projects folder. A project that
// cannot be read or is not valid (damaged, oversized, of a newer version, a
// link, a folder, a FIFO) names nothing, so one bad file never stops work on
// the other captures; its entry still tells that its own capture has one.
Result<ProjectReferences> load_project_references(const App& app);

}  // namespace bm
