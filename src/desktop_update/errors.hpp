#pragma once
// The coded failures of the two update commands and the progress event of an
// install. A code always travels with its own fixed message; no cause text is
// ever added, logged or shown.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "core/clock.hpp"
#include "core/guarded.hpp"
#include "core/json.hpp"

namespace bm {

struct DesktopUpdateError {
  std::string_view code;
  std::string_view message;
  bool operator==(const DesktopUpdateError&) const = default;
};

inline constexpr DesktopUpdateError kInvalidArgument{"INVALID_ARGUMENT",
                                                     "The desktop update request is invalid."};
inline constexpr DesktopUpdateError kUpdateNotAvailable{
    "UPDATE_NOT_AVAILABLE", "The requested Capture update is no longer available."};
inline constexpr DesktopUpdateError kUpdateNotConfigured{
    "UPDATE_NOT_CONFIGURED", "Desktop updates are not configured for this build."};
inline constexpr DesktopUpdateError kUpdateCheckFailed{
    "UPDATE_CHECK_FAILED", "Brindlemoor Capture could not check for updates."};
inline constexpr DesktopUpdateError kUpdateInstallFailed{
    "UPDATE_INSTALL_FAILED", "Brindlemoor Capture could not download or install the update."};

// {"code":…,"message":…}, code first.
Json desktop_update_error_value(const DesktopUpdateError& error);
// Lets the command table write the error as the call's failure value.
void to_json(Json& out, const DesktopUpdateError& error);

inline constexpr std::string_view kDesktopUpdateProgressEvent =
    "brindlemoor://desktop-update-progress";

struct DesktopUpdateProgress {
  uint64_t downloaded_bytes = 0;
  std::optional<double> percent;
  std::string_view stage;  // "downloading" or "installing"
  std::optional<uint64_t> total_bytes;
  std::string version;
};

// downloadedBytes, percent, stage, totalBytes, version in that order; a
// percent that is absent or not finite is null, a whole one keeps ".0".
Json desktop_update_progress_value(const DesktopUpdateProgress& progress);
// Broadcasts one event; a failed emit is dropped.
void emit_desktop_update_progress(const App& app, DesktopUpdateProgress progress);

// Counts the received bytes of one download and decides which pieces send a
// "downloading" event: at least 250 ms after the previous one, or once the
// known size is reached.
class DownloadProgress {
 public:
  DownloadProgress(std::string version, MonotonicClock clock);

  // The size the final response announced; call before the first piece.
  void set_total(std::optional<uint64_t> total) { total_ = total; }
  // Counts one piece; `send` gets the event when one is due and runs under the
  // counter's lock. A broken lock counts nothing and sends nothing.
  void piece(uint64_t size, const std::function<void(DesktopUpdateProgress)>& send);
  // The "installing" event: the counted bytes (0 for a broken lock) as both sizes.
  DesktopUpdateProgress installing();

  void poison_for_test() { state_.poison_for_test(); }

 private:
  struct State {
    uint64_t downloaded = 0;
    std::chrono::steady_clock::time_point last_event_at;
  };
  std::string version_;
  MonotonicClock clock_;
  std::optional<uint64_t> total_;
  Guarded<State> state_;
};

}  // namespace bm
