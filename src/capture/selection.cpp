#include "capture/selection.hpp"
#include "app/capture_claim.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "app/main_window.hpp"
#include "capture/capture.hpp"
#include "capture/window_options.hpp"
#include "scrolling/session.hpp"

namespace bm {

namespace {

constexpr const char* kSelectionLabel = "selection";

// The `pending_capture` answer: width, height and generation (little-endian
// u32), then the pixels.
constexpr size_t kPendingHeader = 12;

size_t pending_answer_size(uint32_t width, uint32_t height) {
  return kPendingHeader + size_t{width} * height * 4;
}

struct TakenSelection {
  RgbaBitmap region_pixels;
  uint32_t display_id = 0;
  CapturePurpose purpose = CapturePurpose::Normal;
  CaptureClaim claim;
};

// The checks and the crop happen under the lock, so a failed check leaves the
// selection pending for another try.
Result<TakenSelection> take_selection(const App& app, const screen::Region& region,
                                      uint32_t generation) {
  std::optional<PendingSelection> ended;
  TakenSelection taken;
  auto checked =
      app.state.capture.with_selection([&](std::optional<PendingSelection>& slot) -> Status {
        if (!slot) return fail("No pending capture");
        PendingSelection& pending = *slot;
        if (pending.generation != generation) return fail("This capture has already ended");
        if (!region_fits(region, pending.image.width, pending.image.height))
          return fail("Select a region at least 2 \u00d7 2 pixels inside the screen");
        taken.region_pixels = crop_image(pending.image, region);
        taken.display_id = pending.display_id;
        taken.purpose = pending.purpose;
        taken.claim = std::move(pending.claim);
        ended = std::exchange(slot, std::nullopt);
        return {};
      });
  if (!checked) return fail(checked.error());
  if (!*checked) return fail(checked->error());
  app.state.capture.frames.give_back(std::move(ended->image));  // outside the lock
  return taken;
}

Status finish_failed(const App& app, std::string_view event, std::string message) {
  (void)app.shell.events().emit(event, Json(message));
  return fail(std::move(message));
}

}  // namespace

Status ensure_selection_window(const App& app) {
  auto o = floating_capture_window(kSelectionLabel, "index.html?view=selection",
                                   "Brindlemoor Capture \u2014 Select region");
  o.shadow = false;
  o.fullscreen = true;
  return shell::ensure_window(app.shell.windows(), o);
}

Status place_selection_window(const App& app, uint32_t display_id) {
  auto bounds = app.screen.display_bounds(display_id);
  if (!bounds) return fail(bounds.error());
  auto& windows = app.shell.windows();
  if (auto moved = windows.set_position(kSelectionLabel, bounds->x, bounds->y); !moved)
    return moved;
  return windows.set_size(kSelectionLabel, bounds->width, bounds->height);
}

void reset_selection_overlay(const App& app) {
  if (!app.shell.windows().exists(kSelectionLabel)) return;
  (void)app.shell.windows().hide(kSelectionLabel);
  (void)app.shell.events().emit("selection-reset");
}

Result<shell::Bytes> pending_capture_bytes(const App& app) {
  return app.state.capture.with_selection([&](const std::optional<PendingSelection>& slot) {
    if (!slot) return shell::Bytes{};
    const PendingSelection& pending = *slot;
    // A kept buffer (the shell hands it back once sent): a frozen 4K screen is
    // 33 MB, and fresh pages of that cost up to 300 ms.
    shell::Bytes out =
        app.state.capture.frames.take_bytes(kPendingHeader + pending.image.pixels.size());
    put_u32_le(out.data(), pending.image.width);
    put_u32_le(out.data() + 4, pending.image.height);
    put_u32_le(out.data() + 8, pending.generation);
    std::memcpy(out.data() + kPendingHeader, pending.image.pixels.data(),
                pending.image.pixels.size());
    return out;
  });
}

Result<screen::Display> prepare_capture_memory(const App& app) {
  // Start-up's call and the overlay page's may overlap: the later one waits
  // and finds the memory in place, instead of faulting in buffers of its own.
  static std::mutex preparing;
  std::lock_guard hold(preparing);
  auto displays = app.screen.displays();
  if (!displays) return fail(displays.error());
  auto primary = std::ranges::find_if(*displays, [](const auto& d) { return d.primary; });
  if (primary == displays->end()) return fail("No display available");
  // One grab into the pool's buffer maps the grabber's shared segment and
  // writes every page of both; the pixels are dropped with no trace.
  RgbaBitmap frame = app.state.capture.frames.take(primary->width, primary->height);
  (void)app.screen.grab_display_into(primary->id, {}, frame);
  app.state.capture.frames.give_back(std::move(frame));
  // And the answer that carries a frozen screen to the page, both its buffer
  // and the memory it crosses in.
  const size_t answer = pending_answer_size(primary->width, primary->height);
  app.state.capture.frames.prepare_bytes(answer);
  app.shell.prepare_bytes_answer(answer);
  return *primary;
}

Result<Json> prepare_selection(const App& app, std::string_view caller) {
  if (caller != kSelectionLabel) return fail("Not a selection window");
  auto primary = prepare_capture_memory(app);
  if (!primary) return fail(primary.error());
  if (auto window = ensure_selection_window(app); !window) return fail(window.error());
  auto placed = app.state.capture.with_selection([&](const std::optional<PendingSelection>& slot) {
    // A capture under way has placed the overlay itself.
    return slot ? Status{} : place_selection_window(app, primary->id);
  });
  if (!placed) return fail(placed.error());
  if (!*placed) return fail(placed->error());
  return Json{{"width", primary->width}, {"height", primary->height}};
}

Status warm_selection(const App& app, std::string_view caller) {
  if (caller != kSelectionLabel) return fail("Not a selection window");
  // Under the lock that a capture's show takes, so the show comes after and
  // ends the warm-up.
  auto warmed = app.state.capture.with_selection([&](const std::optional<PendingSelection>& slot) {
    return slot ? Status{} : app.shell.windows().prepare_to_show(caller);
  });
  if (!warmed) return fail(warmed.error());
  return *warmed;
}

Status selection_ready(const App& app, std::string_view caller, uint32_t generation) {
  if (caller != kSelectionLabel) return fail("Not a selection window");
  auto ready = app.state.capture.with_selection([&](const std::optional<PendingSelection>& slot) {
    if (!slot || slot->generation != generation) return Status{};
    // Shown under the lock, so a finish or cancel cannot slip in between.
    if (auto shown = app.shell.windows().show(caller); !shown) return shown;
    return app.shell.windows().focus(caller);
  });
  if (!ready) return fail(ready.error());
  return *ready;
}

shell::Task<Result<CaptureRecord>> save_region_capture(App app, RgbaBitmap image) {
  auto store = [app, image = std::move(image)]() mutable {
    auto record = add_capture(app, std::move(image));
    return_freed_memory();  // the region and the encoder's buffers
    return record;
  };
  return app.runtime.run_blocking(std::move(store));
}

shell::Task<Status> finish_region(App app, screen::Region region, uint32_t generation,
                                  RegionRecordingStart start_recording) {
  auto taken = take_selection(app, region, generation);
  if (!taken) co_return fail(taken.error());
  reset_selection_overlay(app);

  switch (taken->purpose) {
    case CapturePurpose::Normal: {
      auto saved = co_await save_region_capture(app, std::move(taken->region_pixels));
      restore_after_capture(app, !saved, std::move(taken->claim));
      if (!saved) {
        show_main_window(app);
        co_return finish_failed(app, "capture-error", saved.error());
      }
      if (auto last = app.state.capture.set_last_region(
              LastRegion{taken->display_id, region.x, region.y, region.width, region.height});
          !last)
        co_return last;
      co_return open_capture_preview(app, *saved, false);
    }
    case CapturePurpose::Scroll: {
      auto started =
          start_scrolling_session(app, std::move(taken->region_pixels), taken->display_id, region);
      restore_after_capture(app, !started, std::move(taken->claim));
      if (!started) {
        auto failed = finish_failed(app, "capture-error", started.error());
        show_main_window(app);
        co_return failed;
      }
      co_return Status{};
    }
    case CapturePurpose::Record: {
      // The slot covers the launch only; once running, the session itself
      // refuses other captures.
      auto started = start_recording(app, taken->display_id, region);
      taken->claim.release();
      if (!started) {
        auto failed = finish_failed(app, "recording-error", started.error());
        show_main_window(app);
        co_return failed;
      }
      co_return Status{};
    }
  }
  co_return Status{};
}

Result<bool> cancel_region(const App& app, std::optional<uint32_t> generation) {
  bool was_record = false;
  std::optional<PendingSelection> ended;
  auto same = app.state.capture.with_selection([&](std::optional<PendingSelection>& slot) {
    if (generation && (!slot || slot->generation != *generation)) return false;
    was_record = slot && slot->purpose == CapturePurpose::Record;
    ended = std::exchange(slot, std::nullopt);
    return true;
  });
  if (!same) return fail(same.error());
  if (!*same) return false;
  // Without a generation the cancel also frees a slot that no pending
  // selection holds, so a stuck capture can always be ended.
  CaptureClaim claim = ended ? std::move(ended->claim) : take_over_capture_claim(app.state);
  if (ended) app.state.capture.frames.give_back(std::move(ended->image));
  ended.reset();
  reset_selection_overlay(app);
  restore_after_capture(app, true, std::move(claim));
  if (!was_record) return false;
  if (auto options = app.state.recording.set_pending_options(std::nullopt); !options)
    return fail(options.error());
  (void)app.shell.events().emit("recording-cancelled");
  return true;
}

bool region_fits(const screen::Region& region, uint32_t width, uint32_t height) {
  return region.width >= 2 && region.height >= 2 && uint64_t{region.x} + region.width <= width &&
         uint64_t{region.y} + region.height <= height;
}

RgbaBitmap crop_image(const RgbaBitmap& image, const screen::Region& region) {
  RgbaBitmap out{region.width, region.height, {}};
  out.pixels.resize(size_t{region.width} * region.height * 4);
  const size_t row_bytes = size_t{region.width} * 4;
  for (uint32_t row = 0; row < region.height; ++row) {
    const size_t from = ((size_t{region.y} + row) * image.width + region.x) * 4;
    std::memcpy(out.pixels.data() + row * row_bytes, image.pixels.data() + from, row_bytes);
  }
  return out;
}

}  // namespace bm
