/*
 * Turns update errors and progress into the JSON sent to the page, and limits how often a download
 * reports. DownloadProgress adds up the received pieces in state_ and hands an event to the
 * caller's send function when one is due. Once the download is over, installing() builds the event
 * for the next stage from the same count.
 */
#include "desktop_update/errors.hpp"

#include <algorithm>
#include <cmath>

#include "storage/fs_util.hpp"

namespace bm {

Json desktop_update_error_value(const DesktopUpdateError& error) {
  Json value = Json::object();
  value["code"] = std::string(error.code);
  value["message"] = std::string(error.message);
  return value;
}

void to_json(Json& out, const DesktopUpdateError& error) {
  out = desktop_update_error_value(error);
}

Json desktop_update_progress_value(const DesktopUpdateProgress& progress) {
  Json value = Json::object();
  value["downloadedBytes"] = progress.downloaded_bytes;
  // JSON has no form for NaN or infinity, so such a percentage goes out as null, like an unknown
  // one.
  value["percent"] = progress.percent && std::isfinite(*progress.percent) ? Json(*progress.percent)
                                                                          : Json(nullptr);
  value["stage"] = std::string(progress.stage);
  value["totalBytes"] = progress.total_bytes ? Json(*progress.total_bytes) : Json(nullptr);
  value["version"] = progress.version;
  return value;
}

void emit_desktop_update_progress(const App& app, DesktopUpdateProgress progress) {
  (void)app.shell.events().emit(kDesktopUpdateProgressEvent,
                                desktop_update_progress_value(progress));
}

DownloadProgress::DownloadProgress(std::string version, MonotonicClock clock)
    : version_(std::move(version)), clock_(std::move(clock)) {
  // One second in the past, so the first piece always sends an event.
  State start;
  start.last_event_at = clock_() - std::chrono::seconds(1);
  (void)state_.with([&](State& s) { s = start; });
}

void DownloadProgress::piece(uint64_t size,
                             const std::function<void(DesktopUpdateProgress)>& send) {
  (void)state_.with([&](State& s) {
    s.downloaded = storage_fs::saturating_add(s.downloaded, size);
    const auto now = clock_();
    // Reaching the total overrides the 250 ms gap, so the last piece is reported: with a total of
    // 1000, a piece that lifts 990 to 1000 after 10 ms still sends 100 percent.
    const bool reached = total_ && s.downloaded >= *total_;
    if (now - s.last_event_at < std::chrono::milliseconds(250) && !reached) return;
    s.last_event_at = now;
    DesktopUpdateProgress event{s.downloaded, std::nullopt, "downloading", total_, version_};
    // An unknown or zero total leaves percent unset, which avoids dividing by zero; the cap covers
    // a download that outgrows its stated total.
    if (total_ && *total_ != 0)
      event.percent =
          std::min(100.0, static_cast<double>(s.downloaded) / static_cast<double>(*total_) * 100.0);
    send(std::move(event));
  });
}

DesktopUpdateProgress DownloadProgress::installing() {
  uint64_t n = 0;
  (void)state_.with([&](const State& s) { n = s.downloaded; });
  // The received count doubles as the total, so the event agrees with its 100 percent even when no
  // total was known.
  return {n, 100.0, "installing", n, version_};
}

}  // namespace bm
