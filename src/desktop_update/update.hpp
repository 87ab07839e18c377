#pragma once
// The two update commands: check_desktop_update and install_desktop_update.
#include <optional>
#include <string>

#include "app/app.hpp"
#include "core/json.hpp"
#include "desktop_update/config.hpp"
#include "desktop_update/errors.hpp"
#include "desktop_update/manifest.hpp"
#include "shell/runtime.hpp"

namespace bm {

struct CheckDesktopUpdateRequest {
  bool force = false;  // read and never used: every check asks the server
};
struct InstallDesktopUpdateRequest {
  bool confirmed = false;
  std::string version;
};
// {} / {force} / [] / [force]; messages name "struct CheckDesktopUpdateRequest".
Result<CheckDesktopUpdateRequest> read_check_request(const Json& value);
// Exactly {confirmed, version} or [confirmed, version].
Result<InstallDesktopUpdateRequest> read_install_request(const Json& value);

template <class T>
using UpdateResult = std::expected<T, DesktopUpdateError>;

// One check against the configured endpoint: no update, the update found, or
// UPDATE_NOT_CONFIGURED / UPDATE_CHECK_FAILED.
shell::Task<UpdateResult<std::optional<FoundUpdate>>> find_desktop_update(const App& app,
                                                                          UpdateConfig config);

// {available, configured, currentVersion, notes, publishedAt, version}.
Json check_response_value(const std::optional<FoundUpdate>& found, std::string_view running);

shell::Task<UpdateResult<Json>> check_desktop_update(const App& app,
                                                     CheckDesktopUpdateRequest request);
// Success ends the process without an answer.
shell::Task<UpdateResult<Json>> install_desktop_update(const App& app,
                                                       InstallDesktopUpdateRequest request);

}  // namespace bm
