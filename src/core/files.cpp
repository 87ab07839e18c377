#include "core/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "core/file.hpp"
#include "core/ids.hpp"

namespace bm {

namespace {

// strerror_r exists in two shapes; take the text from either.
[[maybe_unused]] const char* error_text(int result, const char* buffer) {
  return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* error_text(const char* result, const char*) {
  return result;
}

}  // namespace

// The folder entry of a rename only survives a crash once the folder itself is
// flushed. Some file systems cannot flush folders; the new content is in place
// either way, so that is not a failure of the write.
void sync_folder(const File& folder) {
  if (auto dir = File::open_at(folder, ".", O_RDONLY | O_DIRECTORY)) (void)dir->sync();
}

std::string os_error_text(int code) {
  char buffer[256] = {};
  return fmt::format("{} (os error {})",
                     error_text(::strerror_r(code, buffer, sizeof buffer), buffer), code);
}

std::string last_os_error() {
  return os_error_text(errno);
}

Status write_file_replacing(const std::filesystem::path& target, std::span<const uint8_t> bytes) {
  const std::filesystem::path parent = target.parent_path();
  auto folder = File::open(parent.empty() ? "." : parent, O_PATH | O_DIRECTORY);
  if (!folder) return fail(folder.error());
  return write_file_replacing_at(*folder, target.filename(), bytes);
}

Status write_file_replacing_at(const File& folder, const std::filesystem::path& name,
                               std::span<const uint8_t> bytes) {
  return write_file_replacing_at(folder, name,
                                 [bytes](File& file) { return file.write_all(bytes); }, {});
}

bool is_replace_temporary(std::string_view file_name) {
  constexpr std::string_view kTmp = ".tmp";
  constexpr size_t kIdLength = 36;
  if (file_name.size() < kIdLength + kTmp.size() + 2 || !file_name.ends_with(kTmp)) return false;
  const std::string_view rest = file_name.substr(0, file_name.size() - kTmp.size());
  const size_t dot = rest.size() - kIdLength - 1;
  return rest[dot] == '.' && is_canonical_id(rest.substr(dot + 1));
}

namespace {

// The folder opened again for reading: a lock needs a descriptor of its own
// (an O_PATH one takes none), and each open is locked apart from the others.
int open_for_lock(const File& folder) {
  return ::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int lock_retrying(int fd, int operation) {
  int rc;
  do rc = ::flock(fd, operation);
  while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

TemporaryHold::TemporaryHold(const File& folder) : fd_(open_for_lock(folder)) {
  // Without a lock (a file system that has none) the clean-up cannot take
  // the folder either, so the write goes on unprotected but unharmed.
  if (fd_ >= 0) (void)lock_retrying(fd_, LOCK_SH);
}

TemporaryHold::TemporaryHold(const std::filesystem::path& folder)
    : fd_(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (fd_ >= 0) (void)lock_retrying(fd_, LOCK_SH);
}

TemporaryHold::~TemporaryHold() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

void remove_stale_temporaries(const File& folder) {
  File listing(open_for_lock(folder));
  if (!listing) return;
  // A write under way holds the folder shared: then nothing is removed now.
  if (lock_retrying(listing.get(), LOCK_EX | LOCK_NB) != 0) return;
  DIR* dir = ::fdopendir(::dup(listing.get()));
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    if (!is_replace_temporary(entry->d_name)) continue;
    struct stat st {};
    if (::fstatat(listing.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode))
      (void)::unlinkat(listing.get(), entry->d_name, 0);
  }
  ::closedir(dir);
}

Status write_file_replacing_at(const File& folder, const std::filesystem::path& name,
                               std::span<const uint8_t> bytes, const std::filesystem::path& temp) {
  return write_file_replacing_at(
      folder, name, [bytes](File& file) { return file.write_all(bytes); }, {.temp = temp});
}

Status write_file_replacing_at(const File& folder, const std::filesystem::path& name,
                               const FillFile& fill, const ReplacingWrite& how) {
  // "{stem}.{fresh id}.tmp" beside the target: same file system, so the
  // rename is one step, and a name no other writer uses.
  std::filesystem::path temp = how.temp;
  if (temp.empty()) {
    temp = name;
    temp.replace_extension(new_id() + ".tmp");
  }
  const TemporaryHold hold(folder);
  auto file = File::create_new_at(folder, temp, how.mode);
  if (!file) return fail(file.error());
  Status written = fill(*file);
  if (written) written = file->sync();
  if (written) written = file->close();
  if (written && ::renameat(folder.get(), temp.c_str(), folder.get(), name.c_str()) != 0)
    written = fail(last_os_error());
  if (!written) {
    ::unlinkat(folder.get(), temp.c_str(), 0);
    return written;
  }
  sync_folder(folder);
  return {};
}

Status write_file_replacing(const std::filesystem::path& target, std::string_view text) {
  return write_file_replacing(
      target, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace bm
