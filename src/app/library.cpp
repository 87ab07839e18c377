/*
 * Answers each folder question from the App's one stored location, through a pointer to the wanted
 * member.
 */
#include "app/library.hpp"

namespace bm {

namespace {

Result<std::filesystem::path> folder(const App& app,
                                     std::filesystem::path LibraryLocation::*which) {
  const auto& library = app.resources.library;
  if (!library) return fail(library.error());
  // One unmade folder fails both: if recordings could not be made, captures_dir fails too, while
  // the root is still given.
  if (which != &LibraryLocation::root && !library->unmade.empty()) return fail(library->unmade);
  return (*library).*which;
}

}  // namespace

Result<std::filesystem::path> library_root(const App& app) {
  return folder(app, &LibraryLocation::root);
}

Result<std::filesystem::path> captures_dir(const App& app) {
  return folder(app, &LibraryLocation::captures);
}

Result<std::filesystem::path> recordings_dir(const App& app) {
  return folder(app, &LibraryLocation::recordings);
}

}  // namespace bm
