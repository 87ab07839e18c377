// Rows for self-update; both fail with {code, message} once `request` is read.
#include "desktop_update/update.hpp"
#include "main/command_rows.hpp"

namespace bm {

// Binds the update check and the install to async rows. Each takes one `request` object, which its
// reader turns into a typed struct before the body runs, so the update functions never handle raw
// JSON arguments.
std::vector<CommandSpec> update_commands() {
  using args::Object;
  std::vector<CommandSpec> rows;
  rows.push_back(async_command(
      "check_desktop_update",
      [](const App& app, const CallContext&, CheckDesktopUpdateRequest request) {
        return check_desktop_update(app, request);
      },
      arg<Object<CheckDesktopUpdateRequest, read_check_request>>("request")));
  rows.push_back(async_command(
      "install_desktop_update",
      [](const App& app, const CallContext&, InstallDesktopUpdateRequest request) {
        return install_desktop_update(app, std::move(request));
      },
      arg<Object<InstallDesktopUpdateRequest, read_install_request>>("request")));
  return rows;
}

}  // namespace bm
