/*
 * Wraps Linux file calls so that a descriptor has one owner and a failed call comes back as text
 * made from errno. Opens pass through adopt, which turns a negative descriptor into a failure. The
 * bounded readers differ only in how they open; read_bounded then checks type and size on the open
 * descriptor before reading. FileRollback stands apart: it holds paths, not descriptors, and
 * unlinks those still listed when it is destroyed.
 */
#include "core/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include <fmt/format.h>

#include "core/files.hpp"

namespace bm {

namespace {

// The failure text, with errno left as the failed call set it.
std::unexpected<std::string> os_failure() {
  // Building the text may itself change errno, so the code is saved first and put back for callers
  // that test it.
  const int code = errno;
  auto failure = fail(os_error_text(code));
  errno = code;
  return failure;
}

Result<File> adopt(int fd) {
  if (fd < 0) return os_failure();
  return File(fd);
}

// Owns the opened file by value, so every return closes it. It also accepts a failed open and
// passes that error on.
Result<std::vector<uint8_t>> read_bounded(Result<File> opened, const BoundedRead& read) {
  const uint64_t max_bytes = read.max_bytes;
  const auto too_large = [&] {
    return fail(read.too_large.empty() ? fmt::format("File is larger than {} bytes", max_bytes)
                                       : std::string(read.too_large));
  };
  if (!opened) return fail(opened.error());
  auto st = opened->status();
  if (!st) return fail(st.error());
  // This test comes first so that a caller's own text also covers folders; the folder text below
  // applies only when none was given.
  if (!S_ISREG(st->st_mode) && !read.not_regular.empty())
    return fail(std::string(read.not_regular));
  if (S_ISDIR(st->st_mode)) return fail(os_error_text(EISDIR));  // as read(2) would say
  if (!S_ISREG(st->st_mode)) return fail("Not a regular file");
  if (uint64_t(st->st_size) > max_bytes) return too_large();
  // Opened without blocking so that a FIFO could be refused above; a regular
  // file reads the same either way.
  const int flags = ::fcntl(opened->get(), F_GETFL);
  if (flags >= 0) ::fcntl(opened->get(), F_SETFL, flags & ~O_NONBLOCK);

  // One byte beyond the bound shows a file that grew since fstat.
  std::vector<uint8_t> out(size_t(st->st_size) + 1);
  size_t length = 0;
  while (true) {
    if (length == out.size()) {
      if (length > max_bytes) return too_large();
      // Growth doubles but stops one byte past the bound: with a bound of 100 and a file that was
      // 60 bytes, the buffer goes from 61 to 101, and filling all 101 means too large. The check
      // above ensures the size really grows, since a read into zero bytes would look like the end
      // of the file.
      out.resize(size_t(std::min<uint64_t>(max_bytes + 1, uint64_t(out.size()) * 2)));
    }
    const ssize_t n = ::read(opened->get(), out.data() + length, out.size() - length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure();
    }
    // Zero marks the end of the file, which may come before the size fstat gave if the file
    // shrank; the final resize drops the unused tail.
    if (n == 0) break;
    length += size_t(n);
  }
  if (length > max_bytes) return too_large();
  out.resize(length);
  return out;
}

// O_NOFOLLOW makes a final link fail with ELOOP, O_NONBLOCK keeps the open of a FIFO from waiting
// for a writer, and O_NOCTTY keeps a terminal from becoming the controlling one.
constexpr int kBoundedReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
constexpr int kFollowingReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;

}  // namespace

// A short write resumes after the bytes already accepted. On failure those bytes stay written, so
// the caller must deal with a partial file.
Status write_all(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure();
    }
    done += size_t(n);
  }
  return {};
}

File::File(File&& other) noexcept : fd_(other.release()) {}

File& File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its dead number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<File> File::open(const std::filesystem::path& path, int flags, mode_t mode) {
  return adopt(::open(path.c_str(), flags | O_CLOEXEC, mode));
}

Result<File> File::open_at(const File& dir, const std::filesystem::path& name, int flags,
                           mode_t mode) {
  return adopt(::openat(dir.get(), name.c_str(), flags | O_CLOEXEC, mode));
}

Result<File> File::create_new(const std::filesystem::path& path, mode_t mode) {
  // O_EXCL makes the existence check and the creation one atomic step, so two creators cannot both
  // succeed.
  return open(path, O_WRONLY | O_CREAT | O_EXCL, mode);
}

Result<File> File::create_new_at(const File& dir, const std::filesystem::path& name, mode_t mode) {
  return open_at(dir, name, O_WRONLY | O_CREAT | O_EXCL, mode);
}

int File::release() noexcept {
  return std::exchange(fd_, -1);
}

Status File::write_all(std::span<const uint8_t> bytes) {
  return bm::write_all(fd_, bytes);
}

Status File::write_all(std::string_view text) {
  return write_all(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Status File::write_all_at(uint64_t offset, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // The offset moves with the progress: 10 bytes at offset 100, with 4 accepted, continue at
    // 104.
    const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure();
    }
    done += size_t(n);
  }
  return {};
}

Status File::truncate(uint64_t size) {
  if (::ftruncate(fd_, off_t(size)) != 0) return os_failure();
  return {};
}

Status File::sync() {
  if (::fsync(fd_) != 0) return os_failure();
  return {};
}

Result<struct stat> File::status() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return os_failure();
  return st;
}

Result<std::filesystem::path> File::real_path() const {
  char buffer[PATH_MAX];
  const std::string link = fmt::format("/proc/self/fd/{}", fd_);
  // readlink adds no terminating null, so the path is built from the returned length.
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (n < 0) return os_failure();
  return std::filesystem::path(std::string(buffer, size_t(n)));
}

Status File::close() {
  // Linux frees the descriptor even when close fails: never close it twice.
  if (::close(release()) != 0) return os_failure();
  return {};
}

// Syncing needs the descriptor still open, hence the order. On an early return the by-value file
// closes itself, and the first error is the one reported.
Status write_synced(File file, std::span<const uint8_t> bytes) {
  if (auto written = file.write_all(bytes); !written) return written;
  if (auto synced = file.sync(); !synced) return synced;
  return file.close();
}

Result<std::vector<uint8_t>> read_regular_file(const std::filesystem::path& path,
                                               uint64_t max_bytes) {
  return read_bounded(File::open(path, kBoundedReadFlags), {.max_bytes = max_bytes});
}

Result<std::vector<uint8_t>> read_regular_file(const std::filesystem::path& path,
                                               const BoundedRead& read) {
  return read_bounded(
      File::open(path, read.follow_final_link ? kFollowingReadFlags : kBoundedReadFlags), read);
}

Result<std::vector<uint8_t>> read_regular_file_at(const File& dir,
                                                  const std::filesystem::path& name,
                                                  uint64_t max_bytes) {
  return read_bounded(File::open_at(dir, name, kBoundedReadFlags), {.max_bytes = max_bytes});
}

FileRollback::~FileRollback() {
  // Unlink results are ignored, so one path that cannot be removed does not stop the rest. After
  // commit the list is empty and nothing is removed.
  for (const auto& path : paths_) ::unlink(path.c_str());
}

// Add a path only after its creation succeeded; otherwise a rollback would delete a file that was
// there before.
void FileRollback::add(std::filesystem::path created) {
  paths_.push_back(std::move(created));
}

}  // namespace bm
