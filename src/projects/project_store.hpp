#pragma once
// The project of a capture: {id}.json in the projects folder, compact JSON
// with the members of every object in ascending byte order of their keys.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/runtime.hpp"

namespace bm {

// The capture's validated project; absent when the project file's metadata
// cannot be read, which is how "no project" shows. A missing capture fails.
Result<std::optional<Json>> read_project_file(const App& app, std::string_view id);

// The bytes to store of a project's JSON text: compact, keys sorted, at most
// kMaxProjectBytes, valid, and every capture or asset it names present
// ("Project image {id} is missing", the first missing identifier in
// ascending order). The text is read into an index, not a tree of values; a
// tree is written as its text first.
Result<std::string> encode_project_text(const App& app, std::string_view text);
Result<std::string> encode_project(const App& app, const Json& document);

// Replaces the project of an existing capture in one move. Callers hold
// library_lock.
Status save_project_file(const App& app, std::string_view id, std::string_view text);
Status save_project_locked(const App& app, std::string_view id, const Json& document);

// null when the capture has no project.
shell::Task<Result<Json>> load_project(App app, std::string id);
// The images the capture's project adds (its "image" annotations), ascending
// and unique; none without a project. Light beside `load_project`, so a page
// can fetch them while the project itself loads.
shell::Task<Result<std::vector<std::string>>> list_project_images(App app, std::string id);
// `sequence` orders saves of one capture: one that arrived before a save
// already written is dropped rather than written over it (0 always writes).
shell::Task<Status> save_project(App app, std::string id, std::string text, uint64_t sequence = 0);

}  // namespace bm
