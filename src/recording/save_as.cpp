#include "recording/save_as.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/file.hpp"
#include "core/files.hpp"
#include "core/ids.hpp"
#include "preferences/preferences.hpp"
#include "recording/library.hpp"

namespace bm {

namespace fs = std::filesystem;

namespace {

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Whether `path` names something inside `folder` (links resolved as far as
// the path exists).
bool inside(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  const fs::path where = fs::weakly_canonical(path, ec);
  if (ec) return false;
  const fs::path root = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  auto r = root.begin();
  auto w = where.begin();
  for (; r != root.end(); ++r, ++w)
    if (w == where.end() || *r != *w) return false;
  return true;
}

}  // namespace

fs::path with_recording_extension(const fs::path& chosen, std::string_view extension) {
  const std::string name = chosen.filename().string();
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  return chosen.parent_path() / (stem + "." + std::string(extension));
}

Status copy_file_replacing(const fs::path& source, const fs::path& target) {
  // Only the regular file under the source's own name is copied: a link
  // swapped in since the recording was judged is refused, not followed, and
  // nothing here waits on a FIFO.
  auto in = File::open(source, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (!in) return fail(in.error());
  if (auto st = in->status(); !st || !S_ISREG(st->st_mode))
    return fail("Recording file no longer exists");
  const fs::path parent = target.parent_path();
  auto folder = File::open(parent.empty() ? "." : parent, O_PATH | O_DIRECTORY);
  if (!folder) return fail(folder.error());
  // "{name}.{uuid}.tmp": the target's own extension kept, so the leftover of a
  // killed copy still says what it was.
  fs::path temp = target.filename();
  temp += "." + new_id() + ".tmp";
  const auto copy = [&in](File& out) -> Status {
    std::vector<uint8_t> buffer(1 << 20);
    while (true) {
      const ssize_t n = ::read(in->get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(last_os_error());
      if (n == 0) return {};
      if (auto written = out.write_all(std::span(buffer.data(), size_t(n))); !written)
        return written;
    }
  };
  return write_file_replacing_at(*folder, target.filename(), copy, {.temp = temp});
}

Result<std::optional<std::string>> save_recording_file(const App& app, std::string_view id) {
  auto first = load_recording(app, id);
  if (!first) return fail(first.error());
  const bool gif = first->format == "gif";
  const std::string extension = gif ? "gif" : "mp4";
  shell::SaveDialog dialog;
  dialog.title = "Save recording";
  dialog.file_name = fmt::format("Brindlemoor-recording-{}.{}", id, extension);
  dialog.filters = {{gif ? "GIF animation" : "MP4 video", {extension}}};
  auto prefs = current_preferences(app.state);
  if (!prefs) return fail(prefs.error());
  if (prefs->save_directory) dialog.directory = fs::path(*prefs->save_directory);

  auto chosen = app.shell.dialogs().save_file(dialog);
  if (!chosen) return fail(chosen.error());
  if (!*chosen) return std::optional<std::string>{};
  const fs::path target = with_recording_extension(**chosen, extension);

  auto library = app.state.library.hold_library();
  if (!library) return fail(library.error());
  auto current = load_recording(app, id);
  if (!current) return fail(current.error());
  const fs::path source = current->path;
  // Copying a file over itself would empty it first.
  if (same_file(source, target)) return std::optional<std::string>(target.string());
  // Another recording's name there would be silently overwritten.
  if (auto folder = recordings_dir(app); folder && inside(target, *folder))
    return fail("Choose a place outside the recordings folder");
  if (auto copied = copy_file_replacing(source, target); !copied) return fail(copied.error());
  return std::optional<std::string>(target.string());
}

}  // namespace bm
