/*
 * Answers the update check and carries out an install, from reading the request to ending the
 * process. A check fetches the release manifest on the blocking pool and shapes the outcome as
 * JSON. An install takes the process-wide flag and the capture claim, repeats the check, and goes
 * on only if the version found is the one requested. The package is then downloaded, verified,
 * unpacked and probed in a staging folder before current is switched and the relauncher started.
 * Callers get fixed error codes, not the underlying causes.
 */
#include "desktop_update/update.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "app/capture_claim.hpp"
#include "core/files.hpp"
#include "core/json_record.hpp"
#include "desktop_update/bundle.hpp"
#include "desktop_update/http.hpp"
#include "desktop_update/minisign.hpp"
#include "scrolling/session.hpp"
#include "shell/single_instance.hpp"

// g++ 12 pairs Asio's aligned frame allocation with the wrong delete once it
// inlines these coroutines' frames; the pairing is right at run time.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace bm {

namespace {

// One install per process; only atomic exchanges touch it.
std::atomic<bool> g_install_in_progress{false};

// Clears the flag when the install coroutine ends, on whichever path. It may be created only by
// the call that changed the flag from false to true; a refused call holding one would clear the
// flag under the running install. Copying is deleted because a copy's destructor would clear it
// early.
class InstallFlag {
 public:
  InstallFlag() = default;
  InstallFlag(const InstallFlag&) = delete;
  InstallFlag& operator=(const InstallFlag&) = delete;
  ~InstallFlag() { g_install_in_progress.exchange(false); }
};

// A cheap filter on length and characters, not a parse: "1.0" passes here although parse_semver
// rejects it. The later comparison with the version found is what decides.
bool version_text_allowed(std::string_view v) {
  return !v.empty() && v.size() <= 64 && std::all_of(v.begin(), v.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '+' ||
           c == '-' || c == '.';
  });
}

// A recording (or a broken lock on it) or a scrolling capture keeps the
// program from closing for an install.
bool other_work_running(const App& app) {
  auto recording = app.state.recording.active();
  if (!recording || *recording) return true;
  return scrolling_capture_active(app);
}

// Streams the package into the staging folder and feeds the same bytes to the digest, which
// install_bundle later hands to verify_package. A piece enters the digest only after it was
// written, and a failed write is returned to http_get as the callback's error.
Status download_package(const App& app, const UpdateConfig& config, const FoundUpdate& found,
                        const Staging& staging, DownloadProgress& progress, PackageDigest& digest) {
  // O_EXCL makes this fail if the name already exists, so the download starts from a new, empty
  // file; mode 0600 keeps it to the owner.
  const int fd =
      ::openat(staging.fd(), "package", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(last_os_error());
  HttpGet get;
  get.url = found.url;
  get.accept = "application/octet-stream";
  get.ca_file = config.ca_file;
  get.connect_timeout = config.limits.connect_timeout;
  get.total_timeout = config.limits.download_timeout;
  get.low_speed_bytes = config.limits.low_speed_bytes;
  get.low_speed_window = config.limits.low_speed_window;
  get.max_bytes = config.limits.package_bytes;
  auto done = http_get(
      get,
      [&](const HttpHead& head) -> Status {
        progress.set_total(head.content_length);
        return {};
      },
      [&](std::span<const uint8_t> piece) -> Status {
        progress.piece(piece.size(), [&](DesktopUpdateProgress event) {
          emit_desktop_update_progress(app, std::move(event));
        });
        auto written = write_all(fd, piece);
        if (written) digest.update(piece);
        return written;
      });
  // The first error wins. fsync is skipped after a failed download, but close runs regardless so
  // the descriptor is not leaked, and its own error counts only if nothing failed earlier.
  Status synced = done ? Status() : Status(fail(done.error()));
  if (synced && ::fsync(fd) != 0) synced = fail(last_os_error());
  if (::close(fd) != 0 && synced) synced = fail(last_os_error());
  return synced;
}

// Steps after admission, on the blocking pool: every failure leaves current
// untouched (or rolls it back) and the staging folder removed.
Status install_bundle(const App& app, const UpdateConfig& config, const FoundUpdate& found) {
  // Asked first, so an installation that cannot be updated costs neither a staging folder nor a
  // download.
  if (auto ok = check_running_bundle(config); !ok) return ok;
  auto staging = Staging::open(config.install_root);
  if (!staging) return fail(staging.error());

  DownloadProgress progress(found.version, config.clock);
  PackageDigest digest;
  if (auto ok = download_package(app, config, found, *staging, progress, digest); !ok) return ok;
  emit_desktop_update_progress(app, progress.installing());

  // Nothing reads the package before its signature holds.
  if (auto ok = verify_package(staging->path() / "package", digest, config.public_key,
                               found.signature, found.version, config.limits.package_bytes);
      !ok)
    return ok;
  if (auto ok = check_package_format(staging->fd(), "package"); !ok) return ok;
  // Unpacking is bounded by total size and entry count, apart from the limit on the package
  // itself, since a small archive can expand into far more data.
  if (auto ok = unpack_bundle(staging->fd(), "package", "tree",
                              {config.limits.unpacked_bytes, config.limits.entries});
      !ok)
    return ok;
  const int tree = ::openat(staging->fd(), "tree", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (tree < 0) return fail(last_os_error());
  // The result is kept in a variable so that the descriptor is closed before either outcome
  // returns.
  const Status bundle_ok = check_bundle_tree(tree, found.version);
  ::close(tree);
  if (!bundle_ok) return bundle_ok;
  if (auto ok = probe_program(staging->path() / "tree" / std::string(kBundleName), found.version,
                              config.limits.probe_timeout);
      !ok)
    return ok;
  // install_desktop_update asked this before the download, which can take long. Asking again right
  // before the switch catches work begun meanwhile, while current still points at the running
  // version.
  if (other_work_running(app)) return fail("other work started");

  if (auto ok = switch_current(*staging, found.version, config.running_version); !ok) return ok;
  const auto program = config.install_root / "versions" / found.version / std::string(kBundleName);
  // By now current already names the new version. If the relauncher cannot start, current is
  // pointed back at the running version; the result of that step is dropped so the caller gets the
  // error that caused it.
  if (auto ok = spawn_relauncher(program, own_arguments()); !ok) {
    (void)point_current(staging->root_fd(), config.running_version);
    return ok;
  }
  return {};
}

}  // namespace

Result<CheckDesktopUpdateRequest> read_check_request(const Json& value) {
  static const RecordFields<CheckDesktopUpdateRequest> fields = {
      {"force", field_reader(&CheckDesktopUpdateRequest::force), kOptional}};
  // A null force is a wrong type here, not an absent one.
  if (value.is_object() && value.contains("force") && !value["force"].is_boolean())
    return fail(invalid_type(value["force"], "a boolean"));
  // The positional form follows the same rule: [] passes, while [null] and [1] fail here.
  if (value.is_array() && !value.empty() && !value[0].is_boolean())
    return fail(invalid_type(value[0], "a boolean"));
  return read_record<CheckDesktopUpdateRequest>(value, "struct CheckDesktopUpdateRequest", fields,
                                                {.deny_unknown = true});
}

Result<InstallDesktopUpdateRequest> read_install_request(const Json& value) {
  static const RecordFields<InstallDesktopUpdateRequest> fields = {
      {"confirmed", field_reader(&InstallDesktopUpdateRequest::confirmed), kRequired},
      {"version", field_reader(&InstallDesktopUpdateRequest::version), kRequired}};
  return read_record<InstallDesktopUpdateRequest>(value, "struct InstallDesktopUpdateRequest",
                                                  fields, {.deny_unknown = true});
}

// The result has three states: an error, an empty optional for no update, or the update found.
// Configuration problems are settled before any request is sent; only the fetch and the manifest
// parsing go to the blocking pool.
shell::Task<UpdateResult<std::optional<FoundUpdate>>> find_desktop_update(const App& app,
                                                                          UpdateConfig config) {
  using Out = UpdateResult<std::optional<FoundUpdate>>;
  if (!is_https_url(config.endpoint)) co_return Out(std::unexpected(kUpdateNotConfigured));
  auto running = parse_semver(config.running_version);
  auto url = update_request_url(config.endpoint, config.running_version, config.package_kind);
  if (!running || !url) co_return Out(std::unexpected(kUpdateCheckFailed));
  // The job captures copies, so it does not depend on this coroutine's locals while it runs on
  // another thread.
  auto job = [config, running = *running, url = *url]() -> Result<std::optional<FoundUpdate>> {
    HttpGet get;
    get.url = url;
    get.accept = "application/json";
    get.ca_file = config.ca_file;
    // Connecting may not outlast the whole check: with limits of 30 s to connect and 10 s to
    // check, the connect timeout becomes 10 s.
    get.connect_timeout = std::min(config.limits.connect_timeout, config.limits.check_timeout);
    get.total_timeout = config.limits.check_timeout;
    get.max_bytes = config.limits.manifest_bytes;
    std::string body;
    auto head = http_get(
        get, [](const HttpHead&) -> Status { return {}; },
        [&](std::span<const uint8_t> piece) -> Status {
          body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
          return {};
        });
    if (!head) return fail(head.error());
    // 204 means the server has nothing newer; it has no body, so it must be handled before the
    // manifest is read.
    if (head->status == 204) return std::optional<FoundUpdate>();
    return read_release_manifest(body, running, config.package_kind);
  };
  auto found = co_await app.runtime.run_blocking(std::move(job));
  // The cause is dropped: the page only ever sees the fixed message.
  if (!found) co_return Out(std::unexpected(kUpdateCheckFailed));
  co_return Out(std::move(*found));
}

// Every key is set on every path, with null for an absent value, so the page need not test whether
// a key exists. "configured" can be fixed at true because a check without a usable endpoint has
// already ended in an error.
Json check_response_value(const std::optional<FoundUpdate>& found, std::string_view running) {
  Json value = Json::object();
  value["available"] = found.has_value();
  value["configured"] = true;
  value["currentVersion"] = found ? found->current_version : std::string(running);
  value["notes"] = found && found->notes ? Json(cut_release_notes(*found->notes)) : Json(nullptr);
  value["publishedAt"] =
      found && found->published_at ? Json(published_at_text(*found->published_at)) : Json(nullptr);
  value["version"] = found ? Json(found->version) : Json(nullptr);
  return value;
}

shell::Task<UpdateResult<Json>> check_desktop_update(const App& app,
                                                     CheckDesktopUpdateRequest request) {
  (void)request.force;
  UpdateConfig config = update_config(app);
  auto found = co_await find_desktop_update(app, config);
  if (!found) co_return std::unexpected(found.error());
  const auto running = parse_semver(config.running_version);
  co_return check_response_value(*found, running ? semver_text(*running) : config.running_version);
}

shell::Task<UpdateResult<Json>> install_desktop_update(const App& app,
                                                       InstallDesktopUpdateRequest request) {
  // Checked before the flag is taken, so a bad request leaves nothing to undo.
  if (!request.confirmed || !version_text_allowed(request.version))
    co_return std::unexpected(kInvalidArgument);
  // exchange sets and reads in one step, so of two simultaneous calls only one sees false. The
  // other returns before an InstallFlag exists and leaves the winner's flag alone.
  if (g_install_in_progress.exchange(true)) co_return std::unexpected(kUpdateNotAvailable);
  InstallFlag flag;
  // Held through the whole install, so no capture or recording starts and is
  // then killed by the exit; another holder's claim is left alone.
  CaptureClaim busy = claim_capture(app.state);
  if (!busy) co_return std::unexpected(kUpdateNotAvailable);
  if (other_work_running(app)) co_return std::unexpected(kUpdateNotAvailable);

  UpdateConfig config = update_config(app);
  // The server is asked again instead of relying on an earlier check. If the user confirmed 1.4.0
  // and 1.4.1 is offered by now, the install is refused rather than fetching a version nobody
  // agreed to.
  auto found = co_await find_desktop_update(app, config);
  if (!found) co_return std::unexpected(found.error());
  if (!*found || (*found)->version != request.version)
    co_return std::unexpected(kUpdateNotAvailable);

  emit_desktop_update_progress(app, {0, 0.0, "downloading", std::nullopt, (*found)->version});
  auto job = [app, config, update = **found]() { return install_bundle(app, config, update); };
  auto installed = co_await app.runtime.run_blocking(std::move(job));
  if (!installed) co_return std::unexpected(kUpdateInstallFailed);

  // The relauncher waits for this process to end before the new version
  // starts, so nothing is forwarded to a dying instance.
  shell::release_single_instance();
  // Backstop in case the regular exit stalls: after five seconds _exit ends the process without
  // running exit handlers or static destructors. It has to be started before the exit is
  // requested.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    _exit(0);
  }).detach();
  // The 60 s wait below outlasts the 5 s backstop. Returning sooner would destroy flag and busy,
  // letting a new install or capture begin in a process about to end.
  app.shell.exit(0);
  // No answer: the process ends first.
  co_await app.runtime.sleep_for(std::chrono::milliseconds(60'000));
  co_return Json(nullptr);
}

}  // namespace bm
