/*
 * Locates project files and builds a map from each referenced identifier to the projects that name
 * it. The scan lists the folder, keeps names of the form {id}.json, then reads, parses and
 * validates each one. Failing to find or list the folder fails the whole scan, while a failure in
 * a single project only leaves that project out.
 */
#include "project_document/project_references.hpp"
#include "core/file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/library.hpp"
#include "core/files.hpp"
#include "core/ids.hpp"
#include "core/json.hpp"
#include "project_document/project_document.hpp"

namespace bm {

namespace fs = std::filesystem;

Result<fs::path> projects_dir(const App& app) {
  auto root = library_root(app);
  if (!root) return fail(root.error());
  fs::path dir = *root / "projects";
  std::error_code ec;
  // An existing folder is no error here, and the error_code form reports failure without throwing.
  fs::create_directories(dir, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return dir;
}

Result<fs::path> project_path(const App& app, std::string_view id) {
  // Checked before projects_dir, so a bad ID creates no folder.
  if (!is_canonical_id(id)) return fail("Invalid project ID");
  auto dir = projects_dir(app);
  if (!dir) return fail(dir.error());
  return *dir / (std::string(id) + ".json");
}

namespace {

// The names of the folder's entries, in listing order.
Result<std::vector<std::string>> entry_names(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return fail(last_os_error());
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    // Copied because the entry's buffer may be overwritten by the next readdir.
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

}  // namespace

Result<ProjectReferences> load_project_references(const App& app) {
  auto dir = projects_dir(app);
  if (!dir) return fail(dir.error());
  auto names = entry_names(*dir);
  if (!names) return fail(names.error());
  ProjectReferences refs;
  for (const std::string& name : *names) {
    const size_t dot = name.rfind('.');
    // A dot at 0 means the name is just ".json", with no stem to test.
    if (dot == std::string::npos || dot == 0 || name.compare(dot, std::string::npos, ".json") != 0)
      continue;
    const std::string stem = name.substr(0, dot);
    if (!is_canonical_id(stem)) continue;
    auto bytes = read_regular_file(*dir / name, kMaxProjectBytes);
    if (!bytes) continue;
    auto document = parse_json({reinterpret_cast<const char*>(bytes->data()), bytes->size()});
    if (!document) continue;
    auto ids = validate_project(*document);
    if (!ids) continue;
    for (const std::string& id : *ids) refs[id].push_back(stem);  // ids are unique
  }
  return refs;
}

}  // namespace bm
