/*
 * Carries out one capture as a blocking job, led by take_capture. The request becomes a Target,
 * the program's own windows are hidden, and the grab fills a frame borrowed from the buffers kept
 * in the capture state. A region request then parks frame and claim in the pending selection for
 * the overlay; the other modes store a record, give the frame back and end the claim. On failure
 * the windows stay hidden until the caller's clean-up restores them.
 */
#include "capture/grab.hpp"

#include <fmt/format.h>

#include <atomic>
#include <thread>

#include "capture/capture.hpp"
#include "screen/screen.hpp"

namespace bm {

namespace {

// With window_id set, display_id is a mere 0 and names no display. A region comes only with a
// display, and its coordinates count from that display's top left corner.
struct Target {
  std::optional<uint32_t> window_id;  // else display_id
  uint32_t display_id = 0;
  std::optional<LastRegion> region;  // repeat-region: the rectangle to cut
};

// A given source_id is strict: if that window is gone, minimized or the program's own, the request
// fails and does not fall back to the foreground window. The foreground window passes through the
// same list, so the program never captures itself this way.
Result<Target> choose_window(const App& app, std::optional<uint32_t> source_id) {
  auto windows = app.screen.windows();
  if (!windows) return fail(windows.error());
  std::optional<uint32_t> wanted = source_id;
  if (!wanted) {
    // A foreground window that cannot be read is no foreground window.
    auto active = app.screen.active_window();
    if (active) wanted = *active;
  }
  if (wanted) {
    for (const auto& w : *windows) {
      if (w.own_process || w.minimized) continue;
      if (w.id == *wanted) return Target{w.id, 0, {}};
    }
  }
  return fail(
      "No active capturable window. Choose a window from the app, or use Ctrl+Alt+W while "
      "another app is focused.");
}

// Repeat-region ignores both source_id and pointer. Otherwise a given source_id must still be
// connected, and without one the display under the pointer wins, then the primary.
Result<Target> choose_display(const App& app, CaptureMode mode, std::optional<uint32_t> source_id,
                              std::optional<screen::Point> pointer) {
  auto displays = app.screen.displays();
  if (!displays) return fail(displays.error());
  auto with_id = [&](uint32_t id) -> const screen::Display* {
    for (const auto& d : *displays)
      if (d.id == id) return &d;
    return nullptr;
  };
  if (mode == CaptureMode::RepeatRegion) {
    auto region = app.state.capture.last_region();
    if (!region) return fail(region.error());
    const std::optional<LastRegion> last = *region;
    // The request checked this before its countdown; the region and its display are looked up
    // afresh here, as a display may have been unplugged meanwhile.
    if (!last) return fail("Capture a region first to repeat it");
    if (!with_id(last->display_id))
      return fail("The display used for the last region is no longer connected");
    return Target{std::nullopt, last->display_id, last};
  }
  if (source_id) {
    if (!with_id(*source_id)) return fail("That display is no longer connected");
    return Target{std::nullopt, *source_id, {}};
  }
  if (pointer)
    if (const auto* under = screen::display_at(*displays, *pointer))
      return Target{std::nullopt, under->id, {}};
  for (const auto& d : *displays)
    if (d.primary) return Target{std::nullopt, d.id, {}};
  return fail("No display available");
}

Status freeze_for_selection(const App& app, RgbaBitmap image, uint32_t display_id,
                            CapturePurpose purpose, CaptureClaim& claim) {
  // The window steps come first, so if they fail nothing is pending and the claim is still the
  // caller's.
  if (auto window = ensure_selection_window(app); !window) return window;
  if (auto placed = place_selection_window(app, display_id); !placed) return placed;
  // fetch_add returns the old value, so a counter at 7 gives this selection generation 8.
  const uint32_t generation =
      app.state.capture.selection_generation.fetch_add(1) + 1;  // wraps to 0
  auto frozen = app.state.capture.with_selection([&](std::optional<PendingSelection>& pending) {
    pending = PendingSelection{std::move(image), display_id, generation, purpose, std::move(claim)};
  });
  if (!frozen) return frozen;
  // Sent only once the selection is stored, since pending_capture_bytes answers empty bytes while
  // the slot is empty. If sending fails, the claim is already in the slot, where
  // clean_up_failed_capture picks it up.
  return app.shell.events().emit("selection-capture", Json(generation));
}

}  // namespace

// Names match exactly, case included. An unknown one gives nullopt, which run_capture_request
// refuses before it takes a claim.
std::optional<CaptureMode> parse_capture_mode(std::string_view text) {
  if (text == "region") return CaptureMode::Region;
  if (text == "screen") return CaptureMode::Screen;
  if (text == "window") return CaptureMode::Window;
  if (text == "repeat-region") return CaptureMode::RepeatRegion;
  return std::nullopt;
}

std::optional<CapturePurpose> parse_capture_purpose(std::string_view text) {
  if (text == "normal") return CapturePurpose::Normal;
  if (text == "scroll") return CapturePurpose::Scroll;
  if (text == "record") return CapturePurpose::Record;
  return std::nullopt;
}

bool fits_capture_limit(const RgbaBitmap& image) {
  return image.pixel_count() <= kMaxCapturePixels;
}

// Stops at the first hide that fails, leaving earlier windows hidden. A true answer tells
// take_capture that the screen needs time to repaint.
Result<bool> hide_program_windows(const App& app) {
  auto& windows = app.shell.windows();
  bool hid = false;
  for (const auto& label : windows.labels()) {
    auto state = windows.state(label);
    if (!state || !state->visible) continue;  // gone since it was listed
    if (auto hidden = windows.hide(label); !hidden) return fail(hidden.error());
    hid = true;
  }
  return hid;
}

Result<std::optional<CaptureRecord>> take_capture(const App& app, CaptureMode mode,
                                                  std::optional<uint32_t> source_id,
                                                  CapturePurpose purpose, CaptureClaim& claim) {
  // Shortcuts work before start-up makes the editor: none is then brought back.
  const auto main = app.shell.windows().state("main");
  // Must be read before the hiding below, or the editor would always count as hidden and a failed
  // capture would not bring it back.
  app.state.capture.restore_main_after_capture = main && main->visible;

  std::optional<screen::Point> pointer;
  if (auto at = app.screen.pointer()) pointer = *at;

  // Chosen before anything is hidden, so a refused target leaves the program's windows on screen.
  auto target = mode == CaptureMode::Window ? choose_window(app, source_id)
                                            : choose_display(app, mode, source_id, pointer);
  if (!target) return fail(target.error());

  auto hid = hide_program_windows(app);
  if (!hid) return fail(hid.error());
  if (*hid) {
    // Queued hides reach the display server first, then it gets time to
    // repaint what the windows covered.
    app.shell.windows().flush();
    std::this_thread::sleep_for(app.resources.timings.hide_settle.load());
  }

  // Into a kept buffer: its pages are already in place.
  auto bounds = target->window_id ? app.screen.window_bounds(*target->window_id)
                                  : app.screen.display_bounds(target->display_id);
  // Failed bounds do not end the capture: the grab gets an empty bitmap, and its own result
  // decides.
  RgbaBitmap frame =
      bounds ? app.state.capture.frames.take(bounds->width, bounds->height) : RgbaBitmap{};
  // The display's bounds just read serve the grab too: no second query.
  auto grabbed = target->window_id ? app.screen.grab_window_into(*target->window_id, frame)
                 : bounds          ? app.screen.grab_display_into(*bounds, {}, frame)
                                   : app.screen.grab_display_into(target->display_id, {}, frame);
  if (!grabbed) {
    app.state.capture.frames.give_back(std::move(frame));
    return fail(fmt::format(
        "Screen capture failed: {}. On macOS, allow Screen Recording in System Settings. On "
        "Linux, your desktop may require screen-sharing permission.",
        grabbed.error()));
  }
  if (!fits_capture_limit(frame)) {
    app.state.capture.frames.give_back(std::move(frame));
    return fail("Display exceeds the capture size limit");
  }

  if (mode == CaptureMode::Region) {
    if (auto frozen =
            freeze_for_selection(app, std::move(frame), target->display_id, purpose, claim);
        !frozen)
      return fail(frozen.error());
    // Success without a record: the caller then opens no preview, and the claim lives on in the
    // pending selection.
    return std::optional<CaptureRecord>();
  }
  auto record = [&]() -> Result<CaptureRecord> {
    if (!target->region) return add_capture(app, frame);
    const LastRegion& last = *target->region;
    const screen::Region rect{last.x, last.y, last.width, last.height};
    // The display may have changed resolution since. A region at x 1800, 200 wide, needs 2000
    // columns and is refused on a 1920 wide frame. crop_image does no check of its own and would
    // read past the pixels.
    if (!region_fits(rect, frame.width, frame.height))
      return fail("The last region no longer fits this display");
    return add_capture(app, crop_image(frame, rect));
  }();
  // Both branches above read the frame, so it goes back only now, whether or not storing worked.
  app.state.capture.frames.give_back(std::move(frame));
  if (!record) return fail(record.error());
  // With false, preview windows reappear but the editor stays hidden; run_capture_request shows it
  // later if the preview cannot open.
  restore_after_capture(app, false, std::move(claim));
  return std::optional<CaptureRecord>(std::move(*record));
}

}  // namespace bm
