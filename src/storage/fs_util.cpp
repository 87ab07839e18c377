/*
 * Thin wrappers over POSIX and std::filesystem calls that turn a system error into a failed Status
 * or Result, or into an absent value where the caller only asks what is there. Streamed and
 * whole-buffer writes share write_file_with, which opens the file, hands the caller's producer a
 * writer and closes the file afterwards. A write that fails midway leaves its partial file in
 * place, so callers that need all or nothing remove it themselves.
 */
#include "storage/fs_util.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>

#include "core/file.hpp"
#include "core/files.hpp"

namespace bm::storage_fs {

Status make_dirs(const std::filesystem::path& dir) {
  // A folder that already exists leaves ec clear, so repeating the call succeeds.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return {};
}

std::optional<struct stat> stat_path(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

std::optional<struct stat> lstat_path(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// A dangling link counts as an entry, since lstat looks at the link and not at its target.
bool entry_exists(const std::filesystem::path& path) {
  return lstat_path(path).has_value();
}

Status remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return fail(last_os_error());
  return {};
}

Result<std::filesystem::path> real_path(const std::filesystem::path& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return fail(last_os_error());
  return std::filesystem::path(buf);
}

void remove_quietly(std::initializer_list<std::filesystem::path> paths) {
  // Results are dropped because a path may never have been created when a half-finished write is
  // undone.
  for (const auto& path : paths) ::unlink(path.c_str());
}

constexpr uint64_t kWritebackPiece = uint64_t{256} << 10;

Status write_file_with(const std::filesystem::path& path,
                       const std::function<Status(const Writer&)>& produce, Flush flush) {
  auto file = File::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!file) return fail(file.error());
  // Written bytes start on their way to the disk in pieces while the rest
  // is produced, so the closing fsync has less left to wait for.
  uint64_t written_bytes = 0, sent = 0;
  auto write = [&](std::span<const uint8_t> bytes) -> Status {
    if (auto ok = file->write_all(bytes); !ok) return ok;
    written_bytes += bytes.size();
    // With writes of 100 KiB the first two leave 100 and 200 KiB unsent; the third reaches 300,
    // starts writeback of all 300 and moves `sent` there. The range call's result is ignored
    // because the final sync decides whether the data reached the disk.
    if (flush == Flush::kToDisk && written_bytes - sent >= kWritebackPiece) {
      (void)::sync_file_range(file->get(), off_t(sent), off_t(written_bytes - sent),
                              SYNC_FILE_RANGE_WRITE);
      sent = written_bytes;
    }
    return {};
  };
  if (auto written = produce(write); !written) return written;
  if (flush == Flush::kToDisk)
    if (auto synced = file->sync(); !synced) return synced;
  // Some file systems report a write error only at close, so its result is the caller's answer.
  return file->close();
}

Status write_whole_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  return write_file_with(path, [bytes](const Writer& write) { return write(bytes); });
}

Result<std::vector<DirEntry>> list_dir(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error());
  DIR* d = ::fdopendir(fd);
  if (!d) {
    // Saved first, as close may overwrite errno. Only on this path is fd closed by hand: once
    // fdopendir succeeds the stream owns it and closedir releases both.
    const int code = errno;
    ::close(fd);
    return fail(os_error_text(code));
  }
  std::vector<DirEntry> out;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    out.push_back({std::string(name), S_ISDIR(st.st_mode), S_ISLNK(st.st_mode),
                   static_cast<uint64_t>(st.st_size)});
  }
  ::closedir(d);
  return out;
}

// "a.tar.gz" gives "a.tar" and "gz", and "name." gives "name" with an empty but present extension.
// Both parts are views into `name` and must not outlive its characters.
NameParts split_name(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// The test subtracts, which cannot wrap: with b = 10, an a above UINT64_MAX - 10 gives UINT64_MAX.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace bm::storage_fs
