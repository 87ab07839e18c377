#pragma once
// The countdown of a delayed capture: the "countdown" window, one tick a
// second to that window, cancel by generation.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/runtime.hpp"
#include "shell/shortcut.hpp"

namespace bm {

// Counts `delay_seconds` down for a request of `mode`, holding the request's
// claim in the delayed-capture slot. Gives the claim back when the time is
// up, and an empty claim when the countdown was cancelled (the cancel ended
// the claim). Fails only when the window cannot be shown or a lock is broken;
// both end the claim.
shell::Task<Result<CaptureClaim>> run_countdown(App app, std::string mode, uint32_t delay_seconds,
                                                CaptureClaim claim);

// The "countdown" window, built hidden: once the main page has loaded, so
// that its page is loaded when the first countdown shows it, or on first use.
shell::WindowOptions capture_countdown_window_options();

// Gets or builds the hidden "countdown" window, centres it and shows it.
Status show_countdown_window(const App& app);

// Ends the countdown of that generation, if it is the running one: hides its
// window, ends its claim, broadcasts "capture-cancelled".
Status cancel_capture_countdown(const App& app, uint32_t generation);

// Escape alone: the key a running countdown takes from the keyboard, so it
// cancels without the countdown taking the focus from the user's program.
inline const shell::Shortcut kCountdownEscape{0, "Escape"};

// Holds Escape while the capture countdown or the recording's countdown runs
// and lets it go otherwise. Posted to the blocking pool, as the grab waits
// for the UI thread; callable from any thread after the state changed.
void sync_countdown_escape(const App& app);

// {generation, mode, remainingSeconds} of the running countdown, or null.
Result<Json> delayed_capture_state(const App& app);

// Keys generation, mode, remainingSeconds in this order.
void to_json(Json& json, const DelayedCapture& countdown);

}  // namespace bm
