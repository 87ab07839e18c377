#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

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

// The folder entry of a rename only survives a crash once the folder itself is
// flushed. Some file systems cannot flush folders; the new content is in place
// either way, so that is not a failure of the write.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string os_error_text(int code) {
  char buffer[256] = {};
  return fmt::format("{} (os error {})",
                     error_text(::strerror_r(code, buffer, sizeof buffer), buffer), code);
}

std::string last_os_error() {
  return os_error_text(errno);
}

Status write_all(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    done += size_t(n);
  }
  return {};
}

Status write_file_replacing(const std::filesystem::path& target, std::span<const uint8_t> bytes) {
  // "{stem}.{fresh id}.tmp" beside the target: same file system, so the
  // rename is one step, and a name no other writer uses.
  std::filesystem::path temp = target;
  temp.replace_extension(new_id() + ".tmp");

  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(last_os_error());
  const auto give_up = [&](std::string message, bool close_fd) -> Status {
    if (close_fd) ::close(fd);
    ::unlink(temp.c_str());
    return fail(std::move(message));
  };
  if (auto ok = write_all(fd, bytes); !ok) return give_up(ok.error(), true);
  if (::fsync(fd) != 0) return give_up(last_os_error(), true);
  if (::close(fd) != 0) return give_up(last_os_error(), false);
  if (::rename(temp.c_str(), target.c_str()) != 0) return give_up(last_os_error(), false);
  sync_folder(target.parent_path());
  return {};
}

Status write_file_replacing(const std::filesystem::path& target, std::string_view text) {
  return write_file_replacing(
      target, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Result<std::vector<uint8_t>> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error());
  struct stat st {};
  size_t expected = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) expected = size_t(st.st_size);
  // One byte more than the size, so a file read whole meets its end at once.
  std::vector<uint8_t> out(expected + 1 > 4096 ? expected + 1 : 4096);
  size_t length = 0;
  while (true) {
    if (length == out.size()) out.resize(out.size() * 2);
    const ssize_t n = ::read(fd, out.data() + length, out.size() - length);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return fail(os_error_text(code));
    }
    if (n == 0) break;
    length += size_t(n);
  }
  out.resize(length);
  ::close(fd);
  return out;
}

}  // namespace bm
