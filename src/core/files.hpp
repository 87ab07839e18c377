#pragma once
// File helpers that must survive a crash or report the system's own text.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace bm {

// "{system text} (os error {code})"
std::string os_error_text(int code);
// os_error_text(errno)
std::string last_os_error();

// Writes a temporary file beside `target`, fsyncs it, renames it over the
// target and fsyncs the folder. The temporary file is removed on any failure,
// and the target is then untouched.
Status write_file_replacing(const std::filesystem::path& target, std::span<const uint8_t> bytes);
Status write_file_replacing(const std::filesystem::path& target, std::string_view text);
// The same for `name` inside an open folder, which a swapped path cannot move.
class File;
Status write_file_replacing_at(const File& folder, const std::filesystem::path& name,
                               std::span<const uint8_t> bytes);
// The same through a temporary file of the caller's naming, for writers whose
// leftovers a later clean-up must recognise.
Status write_file_replacing_at(const File& folder, const std::filesystem::path& name,
                               std::span<const uint8_t> bytes, const std::filesystem::path& temp);

// How the temporary file of a replacing write is named and created.
struct ReplacingWrite {
  // Empty: "{stem}.{fresh id}.tmp".
  std::filesystem::path temp = {};
  mode_t mode = 0666;
};
// The one replacing write the others are: `fill` writes the content into the
// open temporary file (a copy too large to hold in memory streams through
// it), which is then flushed, closed, renamed over `name` and the folder
// flushed; any failure removes the temporary file and leaves `name` as it was.
using FillFile = std::function<Status(File&)>;
Status write_file_replacing_at(const File& folder, const std::filesystem::path& name,
                               const FillFile& fill, const ReplacingWrite& how = {});

// `{name}.{uuid}.tmp`: the temporary file write_file_replacing makes for a
// target `{name}.{extension}` (or `{name}`), a canonical identifier as uuid.
bool is_replace_temporary(std::string_view file_name);

// Taken by a writer in `folder` from the creation of its temporary file until
// its rename, so that remove_stale_temporaries there never removes a file
// being written. Shared: writers do not wait for each other.
class TemporaryHold {
 public:
  explicit TemporaryHold(const File& folder);
  explicit TemporaryHold(const std::filesystem::path& folder);
  TemporaryHold(const TemporaryHold&) = delete;
  TemporaryHold& operator=(const TemporaryHold&) = delete;
  ~TemporaryHold();

 private:
  int fd_ = -1;
};

// Removes what writes cut short left in `folder` (a kill, a power loss): the
// regular files named as is_replace_temporary says, never a link or folder;
// nothing while any write there holds its TemporaryHold, or where the file
// system cannot lock a folder. Best effort: a failure leaves the files.
void remove_stale_temporaries(const File& folder);

// Flushes the folder's entries (a file created or renamed in it) to disk.
// Some file systems cannot flush folders; that is not reported.
void sync_folder(const File& folder);

// Every byte to a descriptor the caller owns (the loop of File::write_all).
Status write_all(int fd, std::span<const uint8_t> bytes);

}  // namespace bm
