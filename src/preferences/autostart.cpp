/*
 * Turns launch at login on or off by writing or removing one desktop entry under the user's config
 * folder. Enabling finds the running program's path, swaps it for the stable link path where that
 * applies, escapes it into the entry text and replaces the file; disabling needs only the entry's
 * path. The executable override is process-wide state read at each enable, so it has to be set
 * before that call.
 */
#include "preferences/autostart.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "app/paths.hpp"
#include "core/files.hpp"

namespace bm {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path>& executable_override() {
  static std::optional<fs::path> path;
  return path;
}

Result<std::string> running_executable() {
  if (executable_override()) return executable_override()->string();
  std::string buffer(4096, '\0');
  // readlink adds no terminator and returns the length, so the resize below cuts the zero padding
  // off.
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) return fail(last_os_error());
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

// Inside the per-user bundle (R/versions/{v}/brindlemoor-capture with R/current
// naming that folder) the entry names R/current/brindlemoor-capture, so an
// update never leaves login starting the old version.
std::string launch_program(const std::string& executable) {
  const fs::path program(executable);
  const fs::path version_dir = program.parent_path();
  const fs::path versions = version_dir.parent_path();
  if (program.filename() != "brindlemoor-capture" || versions.filename() != "versions")
    return executable;
  const fs::path current = versions.parent_path() / "current";
  std::error_code ec;
  // The link is used only when it resolves to the folder this program runs from; if it names
  // another version, or either check fails, the exact path stays.
  if (!fs::is_symlink(current, ec) || !fs::equivalent(current, version_dir, ec)) return executable;
  return (current / "brindlemoor-capture").string();
}

Result<fs::path> entry_path() {
  auto home = user_config_home();
  if (!home) return fail(home.error());
  return *home / "autostart" / "BrindlemoorCapture.desktop";
}

}  // namespace

void set_executable_for_test(std::optional<fs::path> path) {
  executable_override() = std::move(path);
}

// A failed config lookup becomes an empty path here, so callers must test for empty.
fs::path autostart_entry_path_or_empty() {
  auto path = entry_path();
  return path ? *path : fs::path();
}

std::string desktop_exec_value(const std::string& program) {
  // Quoting level: inside double quotes, " ` $ \ take a backslash.
  std::string quoted = "\"";
  // The two passes must run in this order, as the second doubles the backslashes the first adds:
  // a$b% becomes "a\$b%" and then "a\\$b%%", and one backslash in the path ends up as four.
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // String level: backslashes double, control characters escape, and % would
  // start a field code.
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      case '%':
        value += "%%";
        break;
      default:
        value += c;
    }
  }
  return value;
}

std::string autostart_entry_text(const std::string& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Brindlemoor Capture\n"
         "Exec=" +
         desktop_exec_value(program) +
         "\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Status set_launch_at_login(bool enable) {
  auto path = entry_path();
  if (!path) return fail(path.error());
  if (!enable) {
    std::error_code ec;
    fs::remove(*path, ec);  // already gone counts as success
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(os_error_text(ec.value()));
    return {};
  }
  // The program is resolved before any folder is created, so a failure here leaves the disk
  // unchanged.
  auto program = running_executable();
  if (!program) return fail(program.error());
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return fail(os_error_text(ec.value()));
  return write_file_replacing(*path, autostart_entry_text(launch_program(*program)));
}

}  // namespace bm
