/*
 * Runs one recording on its own thread, from countdown to clean-up. The countdown's completion,
 * the frame loop's result and the stop state together decide whether the files are kept with a
 * record beside them or deleted. The stop state is shared with the session and is how other code
 * steers the thread: it is looked at during the count, handed to the frame loop, read after it,
 * and finally exchanged for Finished, where a late cancel can still discard a saved recording. The
 * end sequence then restores the shared state step by step, each step shielded from the others'
 * exceptions.
 */
#include "recording/thread.hpp"

#include <fcntl.h>

#include <chrono>
#include <ctime>
#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "app/main_window.hpp"
#include "capture/countdown.hpp"
#include "core/file.hpp"
#include "core/files.hpp"
#include "recording/frame_loop.hpp"
#include "recording/library.hpp"
#include "recording/options.hpp"
#include "recording/session.hpp"
#include "recording/windows.hpp"

namespace bm {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Ten pauses of 100 ms make one second per number, so a cancel is noticed within about a tenth of
// a second.
constexpr int kCountdownPauses = 10;
constexpr auto kCountdownPause = 100ms;
constexpr auto kStartDelay = 220ms;

enum class Outcome { Saved, Cancelled, Failed };

bool running(const RecordingJob& job) {
  return stop_state_of(*job.stop) == RecordingStopState::Running;
}

void pause(RecordingClock& clock, RecordingClock::Duration duration) {
  clock.sleep_until(clock.now() + duration);
}

// 3, 2, 1, each second ten pauses with a look at the stop state before each.
bool count_down(const RecordingJob& job, RecordingClock& clock) {
  for (int n = kCountdownSeconds; n >= 1; --n) {
    (void)job.app.shell.events().emit_to(kCountdownLabel, "record-countdown-tick", Json(n));
    for (int i = 0; i < kCountdownPauses; ++i) {
      // A stop request ends the count just as a cancel does; since nothing has been recorded yet,
      // the outcome is Cancelled in both cases.
      if (!running(job)) return false;
      pause(clock, kCountdownPause);
    }
  }
  return true;
}

void mark_started(const RecordingJob& job) {
  (void)job.app.state.recording.with_session([&](std::optional<RecordingSession>& session) {
    // The id check keeps this from stamping another recording's session. The time comes from
    // steady_clock, not the job's clock, because recording_status subtracts it from steady_clock's
    // now.
    if (session && session->id == job.id) session->started = std::chrono::steady_clock::now();
  });
}

void show_recording_windows(const RecordingJob& job) {
  auto& windows = job.app.shell.windows();
  // The window may be left over from an earlier region recording, so its existence alone is not
  // enough: this job must have a border too.
  if (job.border && windows.exists(kBorderLabel)) (void)windows.show(kBorderLabel);
  if (!windows.exists(kControlsLabel)) return;
  (void)job.app.shell.events().emit("record-controls-reset");
  // Failing to show the controls does not end the recording, as the launch already required the
  // shortcut or the tray; the user is told to use those.
  if (auto shown = windows.show(kControlsLabel); !shown)
    (void)job.app.shell.events().emit(
        "recording-warning",
        Json(fmt::format("Recording controls unavailable: {}. Use Ctrl+Alt+Shift+R or the tray "
                         "to stop.",
                         shown.error())));
}

Result<RecordingOutput> record(RecordingJob& job, RecordingClock& clock) {
  FrameLoopSettings settings;
  settings.format = format_of(job.options);
  settings.fps = job.options.fps;
  settings.max_width = job.options.max_width;
  settings.media_path = job.media_path;
  return record_frames(*job.source, settings, *job.stop, clock);
}

void remove_quietly(const fs::path& path) {
  // The error_code overload reports a missing file or a refusal without throwing, so this can be
  // called for files that were never written.
  std::error_code ignored;
  fs::remove(path, ignored);
}

fs::path record_path(const RecordingJob& job) {
  fs::path p = job.media_path;
  p.replace_extension("json");
  return p;
}

uint64_t unix_ms_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // A clock set before 1970 gives 0 rather than a huge unsigned number. Otherwise 1700 s and
  // 250,900,000 ns give 1,700,250 ms, the rest of the nanoseconds being dropped.
  if (ts.tv_sec < 0) return 0;
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1'000'000;
}

// Flushes a written file to disk; the system's text on failure.
Status sync_written(const fs::path& path) {
  auto file = File::open(path, O_RDONLY);
  if (!file) return fail(file.error());
  return file->sync();
}

// The media file and thumbnail reach the disk before the record that names
// them, so after a power loss a record never points at torn media. The record
// goes through "{id}.json.tmp", which the start-up clean-up recognises.
Status write_record(const RecordingJob& job, const RecordingResult& result) {
  if (auto synced = sync_written(job.media_path); !synced) return synced;
  (void)sync_written(job.thumbnail_path);  // a thumbnail is optional
  const fs::path target = record_path(job);
  auto folder = File::open(target.parent_path(), O_PATH | O_DIRECTORY);
  if (!folder) return fail(folder.error());
  // For id "a1" the target is "a1.json" and this becomes "a1.json.tmp"; both names are relative to
  // the folder opened above.
  fs::path temp = target.filename();
  temp += ".tmp";
  const std::string text = write_json(recording_to_json(result));
  return write_file_replacing_at(
      *folder, target.filename(),
      std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), temp);
}

// Needs a non-null pointer, so call it with current_exception() from inside a handler.
std::string failure_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return fmt::format("Recording failed: {}", e.what());
  } catch (...) {
    return "Recording failed: an unknown error";
  }
}

// Wraps each end step on its own, so one that throws neither skips the next nor reaches the
// noexcept boundary, which would terminate the program.
template <class F>
void quietly(F&& step) noexcept {
  try {
    step();
  } catch (...) {
  }
}

}  // namespace

void run_recording_thread(RecordingJob job) noexcept {
  RecordingClock& clock = job.clock ? *job.clock : system_recording_clock();
  auto& events = job.app.shell.events();
  const App app = job.app;

  Outcome outcome = Outcome::Cancelled;
  std::optional<RecordingResult> result;
  std::optional<std::string> warning;
  try {
    const bool completed = count_down(job, clock);
    // Done whether the count ran out or was broken off, so that Escape is not held beyond the
    // countdown.
    app.state.recording.countdown = false;
    sync_countdown_escape(app);
    if (app.shell.windows().exists(kCountdownLabel))
      (void)app.shell.windows().hide(kCountdownLabel);
    Result<RecordingOutput> worked = fail(std::string());
    if (completed) {
      // Leaves the countdown window time to disappear from the screen before the first frame is
      // taken.
      pause(clock, kStartDelay);
      mark_started(job);
      show_recording_windows(job);
      // Caught here rather than by the outer handler so that the stop state still decides: a throw
      // after a cancel ends as Cancelled, not as an error.
      try {
        worked = record(job, clock);
      } catch (...) {
        worked = fail(failure_text(std::current_exception()));
      }
    }
    switch (stop_state_of(*job.stop)) {
      case RecordingStopState::Running:
        // Nobody asked to stop, so a frame loop that failed is reported as an error. The same
        // failure after a stop request counts as Cancelled below.
        outcome = !completed ? Outcome::Cancelled : worked ? Outcome::Saved : Outcome::Failed;
        break;
      case RecordingStopState::StopRequested:
        // A requested stop keeps what was recorded, provided that the countdown had finished and
        // the frame loop succeeded.
        outcome = completed && worked ? Outcome::Saved : Outcome::Cancelled;
        break;
      default:
        outcome = Outcome::Cancelled;
    }

    if (outcome == Outcome::Saved) {
      RecordingResult saved;
      saved.id = job.id;
      saved.path = job.media_path.string();
      saved.thumbnail_path = job.thumbnail_path.string();
      saved.format = format_of(job.options) == RecordingFormat::Gif ? "gif" : "mp4";
      saved.duration_seconds = worked->duration_seconds;
      saved.width = worked->width;
      saved.height = worked->height;
      saved.created_at = unix_ms_now();
      // Media without its record is not kept: if the record cannot be written, both files go and
      // result stays empty, so no "recording-finished" is sent.
      if (auto written = write_record(job, saved); !written) {
        remove_quietly(job.media_path);
        remove_quietly(job.thumbnail_path);
        (void)events.emit("recording-error", Json(written.error()));
      } else {
        result = std::move(saved);
        // Held back until the end sequence, where it follows "recording-finished".
        warning = worked->warning;
      }
    } else {
      remove_quietly(job.media_path);
      remove_quietly(job.thumbnail_path);
      if (outcome == Outcome::Cancelled)
        (void)events.emit("recording-cancelled");
      else
        (void)events.emit("recording-error", Json(worked.error()));
    }
  } catch (...) {
    // Only the bookkeeping above can throw here (memory); the recording is lost.
    remove_quietly(job.media_path);
    remove_quietly(job.thumbnail_path);
    // The throw may have come after the record was written, so it is removed along with the media.
    remove_quietly(record_path(job));
    result.reset();
    // This still runs inside the handler, so current_exception() gives the original throw.
    quietly([&] {
      (void)events.emit("recording-error", Json(failure_text(std::current_exception())));
    });
  }

  // The end sequence runs whatever happened above.
  quietly([&] { job.source.reset(); });
  quietly([&] { set_recording_mode(app, false); });
  // Reads the last request and marks the end in one atomic step, so no cancel can slip in between.
  // One that arrives while the record is being written, after the switch above chose Saved, is
  // found here and the finished files are deleted.
  const auto before = RecordingStopState(job.stop->exchange(uint8_t(RecordingStopState::Finished)));
  if (result) {
    quietly([&] {
      if (before == RecordingStopState::CancelRequested) {
        remove_quietly(job.media_path);
        remove_quietly(job.thumbnail_path);
        remove_quietly(record_path(job));
        (void)events.emit("recording-cancelled");
        return;
      }
      (void)app.state.recording.set_last(*result);
      (void)events.emit("recording-finished", recording_to_json(*result));
      if (warning) (void)events.emit("recording-warning", Json(*warning));
    });
  }
  // Cleared after set_last, so once the session is gone the new result is already in place for
  // recording_status.
  quietly([&] { clear_recording_session(app, job.id); });
  quietly([&] { show_editor_after_recording(app); });
  // The exchange consumes the quit request, so the message appears once and the user has to choose
  // Quit again.
  if (app.state.startup.quit_requested.exchange(false))
    quietly([&] {
      (void)events.emit("capture-error", Json("Recording has stopped. Review or save it, then "
                                              "choose Quit again to close the app."));
    });
}

void start_recording_thread(RecordingJob job) {
  AppState& state = job.app.state;
  // The job holds a unique_ptr and cannot be copied; shared ownership makes the lambda copyable,
  // and the thread then moves the job out.
  auto owned = std::make_shared<RecordingJob>(std::move(job));
  const ThreadSlot::Maker& make = owned->app.resources.make_recording_thread;
  state.recording.thread.start([owned] { run_recording_thread(std::move(*owned)); }, make);
}

}  // namespace bm
