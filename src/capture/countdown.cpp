#include "capture/countdown.hpp"
#include "app/capture_claim.hpp"

#include <atomic>

#include <asio/post.hpp>

#include "capture/window_options.hpp"
#include "screen/screen.hpp"

namespace bm {

namespace {

constexpr const char* kCountdownLabel = "countdown";

void send_tick(const App& app, const Json& tick) {
  (void)app.shell.events().emit_to(kCountdownLabel, "countdown-tick", tick);
}

// Centres an existing window on the display that holds its centre, else on
// the primary display, as a freshly built centred window would be placed.
Status centre_window(const App& app, std::string_view label) {
  auto state = app.shell.windows().state(label);
  if (!state) return {};
  auto displays = app.screen.displays();
  if (!displays) return fail(displays.error());
  const screen::Point middle{
      static_cast<int32_t>(int64_t{state->outer.x} + state->outer.width / 2),
      static_cast<int32_t>(int64_t{state->outer.y} + state->outer.height / 2)};
  const screen::Display* on = screen::display_at(*displays, middle);
  for (const auto& d : *displays)
    if (!on && d.primary) on = &d;
  if (!on) return {};
  const auto x = static_cast<int32_t>(on->x + (int64_t{on->width} - state->outer.width) / 2);
  const auto y = static_cast<int32_t>(on->y + (int64_t{on->height} - state->outer.height) / 2);
  return app.shell.windows().set_position(label, x, y);
}

// Empties the slot when it still holds this countdown, ending its claim. A
// broken slot keeps the claim locked away, so it is ended from outside.
void drop_countdown(const App& app, uint32_t generation) {
  auto dropped = app.state.capture.with_countdown([&](std::optional<DelayedCapture>& countdown) {
    if (countdown && countdown->generation == generation) countdown.reset();
  });
  if (!dropped) take_over_capture_claim(app.state).release();
}

bool countdown_running(const App& app) {
  if (app.state.recording.countdown.load()) return true;
  auto running = app.state.capture.with_countdown(
      [](const std::optional<DelayedCapture>& countdown) { return countdown.has_value(); });
  return running && *running;
}

// Sets the grab to what the state asks; each pass reads the state again after
// changing the grab, so of two threads syncing at once the last one leaves it
// right. A key another program holds is given up on.
void apply_countdown_escape(const App& app) {
  auto& shortcuts = app.shell.shortcuts();
  for (int pass = 0; pass < 4; ++pass) {
    const bool wanted = countdown_running(app);
    if (wanted == shortcuts.is_registered(kCountdownEscape)) return;
    auto changed = wanted ? shortcuts.register_shortcut(kCountdownEscape)
                          : shortcuts.unregister_shortcut(kCountdownEscape);
    if (!changed && wanted && !shortcuts.is_registered(kCountdownEscape)) return;
  }
}

// Ends with the countdown's coroutine, however it ends.
struct EscapeSync {
  App app;
  ~EscapeSync() { sync_countdown_escape(app); }
};

}  // namespace

void sync_countdown_escape(const App& app) {
  asio::post(app.runtime.blocking_executor(), [app] { apply_countdown_escape(app); });
}

void to_json(Json& json, const DelayedCapture& countdown) {
  json = Json::object();
  json["generation"] = countdown.generation;
  json["mode"] = countdown.mode;
  json["remainingSeconds"] = countdown.remaining_seconds;
}

shell::WindowOptions capture_countdown_window_options() {
  auto o = floating_capture_window(kCountdownLabel, "index.html?view=countdown",
                                   "Brindlemoor Capture \u2014 Countdown");
  o.width = 220;
  o.height = 116;
  o.center = true;
  o.focus_on_click = true;        // then its Escape cancels
  o.share_process_with = "main";  // as the previews: a countdown starts no web process
  return o;
}

Status show_countdown_window(const App& app) {
  auto& windows = app.shell.windows();
  if (!windows.exists(kCountdownLabel)) {
    // A countdown cancelled a moment ago, or the main page's load, may be
    // building it on another thread at the same time: then it is there all
    // the same.
    if (auto built = shell::ensure_window(windows, capture_countdown_window_options()); !built)
      return built;
  } else if (auto centred = centre_window(app, kCountdownLabel); !centred) {
    return centred;
  }
  return windows.show(kCountdownLabel);
}

shell::Task<Result<CaptureClaim>> run_countdown(App app, std::string mode, uint32_t delay_seconds,
                                                CaptureClaim claim) {
  const uint32_t generation =
      app.state.capture.countdown_generation.fetch_add(1) + 1;  // wraps to 0
  const EscapeSync escape{app};
  Json tick;
  auto started = app.state.capture.with_countdown([&](std::optional<DelayedCapture>& countdown) {
    countdown = DelayedCapture{generation, std::move(mode), delay_seconds, std::move(claim)};
    tick = Json(*countdown);
  });
  if (!started) co_return fail(started.error());

  // Made already (once the main page loaded, or by an earlier countdown), its
  // page holds the first number before the window shows, not a page still
  // loading nor the last number of an earlier countdown.
  const bool ticked = app.shell.windows().exists(kCountdownLabel);
  if (ticked) send_tick(app, tick);
  auto job = [app] { return show_countdown_window(app); };
  auto shown = co_await app.runtime.run_blocking(std::move(job));
  if (!shown) {
    drop_countdown(app, generation);
    co_return fail(shown.error());
  }
  if (!ticked) send_tick(app, tick);
  sync_countdown_escape(app);

  for (uint32_t left = delay_seconds; left >= 1; --left) {
    co_await app.runtime.sleep_for(app.resources.timings.countdown_tick.load());
    std::optional<CaptureClaim> over;  // the countdown ended, handing on this claim
    auto ticked = app.state.capture.with_countdown([&](std::optional<DelayedCapture>& countdown) {
      // Emptied or replaced: a cancel already ended the claim.
      if (!countdown || countdown->generation != generation) {
        over.emplace();
      } else if (left == 1) {
        over = std::move(countdown->claim);
        countdown.reset();
      } else {
        countdown->remaining_seconds = left - 1;
        tick = Json(*countdown);
      }
    });
    if (!ticked) {
      drop_countdown(app, generation);
      co_return fail(ticked.error());
    }
    if (over) co_return std::move(*over);
    send_tick(app, tick);
  }
  co_return CaptureClaim();
}

Status cancel_capture_countdown(const App& app, uint32_t generation) {
  return app.state.capture.with_countdown([&](std::optional<DelayedCapture>& countdown) {
    if (!countdown || countdown->generation != generation) return;
    // Still under the lock, so the countdown's next check and a new request
    // both see the cancel complete. The window calls never block.
    CaptureClaim claim = std::move(countdown->claim);
    countdown.reset();
    if (app.shell.windows().exists(kCountdownLabel))
      (void)app.shell.windows().hide(kCountdownLabel);
    claim.release();
    sync_countdown_escape(app);
    (void)app.shell.events().emit("capture-cancelled");
  });
}

Result<Json> delayed_capture_state(const App& app) {
  return app.state.capture.with_countdown([](const std::optional<DelayedCapture>& countdown) {
    return countdown ? Json(*countdown) : Json();
  });
}

}  // namespace bm
