#include "storage/checked_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/utf8.hpp"
#include "storage/fs_util.hpp"
#include "storage/records.hpp"

namespace bm {

namespace fs = std::filesystem;

Result<File> open_checked_library_folder(const App& app, std::string_view name) {
  auto root = library_root(app);
  if (!root) return fail(root.error());
  if (!storage_fs::stat_path(*root)) return File();
  auto real_root = storage_fs::real_path(*root);
  if (!real_root) return fail(real_root.error());

  const fs::path path = *root / name;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return File();
    return fail(last_os_error());
  }
  const std::string refusal = fmt::format("Refusing to clear redirected {} directory", name);
  // O_NOFOLLOW: a link in place of the folder is refused, not followed.
  auto fd = File::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!fd) return fail(errno == ELOOP || errno == ENOTDIR ? refusal : fd.error());
  auto real = fd->real_path();
  if (!real) return fail(real.error());
  if (real->parent_path() != fs::path(*real_root)) return fail(refusal);
  return fd;
}

Status for_each_file_in(
    const File& folder,
    const std::function<Status(std::string_view name, const struct stat& st)>& visit, Links links) {
  File listing(::dup(folder.get()));
  if (!listing) return fail(last_os_error());
  DIR* dir = ::fdopendir(listing.get());
  if (!dir) return fail(last_os_error());
  listing.release();  // the listing owns it now
  struct Close {
    DIR* d;
    ~Close() { ::closedir(d); }
  } close_dir{dir};
  // The duplicate shares the folder's read position: start from the top, so
  // a second walk over the same folder sees every entry again.
  ::rewinddir(dir);
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(dir);
    if (!e) {
      if (errno) return fail(last_os_error());
      return {};
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(folder.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone since it was listed
      return fail(last_os_error());
    }
    if (S_ISDIR(st.st_mode) || (S_ISLNK(st.st_mode) && links == Links::kSkip)) continue;
    if (!is_utf8(name)) continue;
    if (auto visited = visit(name, st); !visited) return visited;
  }
}

}  // namespace bm
