#include "recording/save_as.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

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
  const TemporaryHold hold(target.parent_path());
  // Only the regular file under the source's own name is copied: a link
  // swapped in since the recording was judged is refused, not followed, and
  // nothing here waits on a FIFO.
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (in < 0) return fail(last_os_error());
  if (struct stat st{}; ::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return fail("Recording file no longer exists");
  }
  fs::path temp = target;
  temp += "." + new_id() + ".tmp";
  const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) {
    const std::string error = last_os_error();
    ::close(in);
    return fail(error);
  }
  auto give_up = [&](std::string error, bool out_open) -> Status {
    ::close(in);
    if (out_open) ::close(out);
    ::unlink(temp.c_str());
    return fail(std::move(error));
  };
  std::vector<uint8_t> buffer(1 << 20);
  while (true) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return give_up(last_os_error(), true);
    if (n == 0) break;
    if (auto written = write_all(out, std::span(buffer.data(), size_t(n))); !written)
      return give_up(written.error(), true);
  }
  if (::fsync(out) != 0) return give_up(last_os_error(), true);
  if (::close(out) != 0) return give_up(last_os_error(), false);
  if (::rename(temp.c_str(), target.c_str()) != 0) return give_up(last_os_error(), false);
  ::close(in);
  if (const int dir = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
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

  auto library = app.state.library_lock.lock();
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
