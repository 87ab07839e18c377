#pragma once
// The one owner of an open file descriptor, the bounded read of a file that
// must be a regular one, and the rollback of a write that spans several files.
//
//   auto file = File::create_new(path);          // refuses anything already there
//   if (!file) return fail(file.error());
//   if (auto ok = file->write_all(bytes); !ok) return ok;
//   if (auto ok = file->sync(); !ok) return ok;
//   return file->close();                        // close(2) can report a lost write
//
// Every open adds O_CLOEXEC. When an open or create fails, errno still holds
// its cause after the call (for EEXIST, ELOOP and the like); every failure
// text is os_error_text.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace bm {

class File {
 public:
  File() = default;
  // Adopts `fd` (a negative value makes an empty owner).
  explicit File(int fd) noexcept : fd_(fd) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  // Closes quietly; call close() where a failed close must be seen.
  ~File();

  // open(2) with `flags`.
  static Result<File> open(const std::filesystem::path& path, int flags, mode_t mode = 0);
  // openat(2) relative to the open folder `dir`.
  static Result<File> open_at(const File& dir, const std::filesystem::path& name, int flags,
                              mode_t mode = 0);
  // A new file for writing; fails when any entry, a link included, has that name.
  static Result<File> create_new(const std::filesystem::path& path, mode_t mode = 0644);
  static Result<File> create_new_at(const File& dir, const std::filesystem::path& name,
                                    mode_t mode = 0644);

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() noexcept;

  // Every byte, retrying short and interrupted writes.
  Status write_all(std::span<const uint8_t> bytes);
  Status write_all(std::string_view text);
  // Every byte at `offset` (pwrite), the file position untouched.
  Status write_all_at(uint64_t offset, std::span<const uint8_t> bytes);
  // The file becomes `size` bytes long (ftruncate).
  Status truncate(uint64_t size);
  Status sync();
  Result<struct stat> status() const;
  // The path the kernel holds for this descriptor, links already resolved.
  Result<std::filesystem::path> real_path() const;
  // Closes now; the owner is empty afterwards whatever the outcome.
  Status close();

 private:
  int fd_ = -1;
};

// Writes every byte, flushes them to disk and closes: the first failure.
Status write_synced(File file, std::span<const uint8_t> bytes);

// Reads a file that must be a regular file of at most `max_bytes`: opened
// without following a final link and without blocking (a FIFO or device is
// refused before any read), and never read past the bound even if it grows.
Result<std::vector<uint8_t>> read_regular_file(const std::filesystem::path& path,
                                               uint64_t max_bytes);
struct BoundedRead {
  uint64_t max_bytes = 0;
  // The failure for a larger file; empty: "File is larger than {max_bytes} bytes".
  std::string_view too_large = {};
  // The failure for a device, FIFO, socket or folder; empty: "Not a regular
  // file" (a folder: the system's own text, as read(2) gives it).
  std::string_view not_regular = {};
  // A file the user may have linked elsewhere (the settings file, the record
  // of a capture being deleted); other library files never follow a final link.
  bool follow_final_link = false;
};
Result<std::vector<uint8_t>> read_regular_file(const std::filesystem::path& path,
                                               const BoundedRead& read);
Result<std::vector<uint8_t>> read_regular_file_at(const File& dir,
                                                  const std::filesystem::path& name,
                                                  uint64_t max_bytes);

// Removes the files of a write spanning several files unless it completes:
// add() each file once it is created, commit() when the last one is in place.
class FileRollback {
 public:
  FileRollback() = default;
  FileRollback(const FileRollback&) = delete;
  FileRollback& operator=(const FileRollback&) = delete;
  ~FileRollback();

  void add(std::filesystem::path created);
  void commit() noexcept { paths_.clear(); }

 private:
  std::vector<std::filesystem::path> paths_;
};

}  // namespace bm
