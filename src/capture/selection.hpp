#pragma once
// The frozen-screen selection: the "selection" overlay window, the pending
// selection's buffer for its page, and how a selection ends.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "app/app.hpp"
#include "core/result.hpp"
#include "screen/screen.hpp"
#include "shell/command.hpp"
#include "shell/runtime.hpp"
#include "storage/records.hpp"

namespace bm {

// The hidden "selection" window, built when missing.
Status ensure_selection_window(const App& app);
// Moves and sizes the overlay over the display, in physical pixels.
Status place_selection_window(const App& app, uint32_t display_id);
// Hides the overlay and broadcasts "selection-reset"; nothing when the window
// does not exist. Failures are ignored.
void reset_selection_overlay(const App& app);

// Width, height, generation (u32 little-endian), then the RGBA pixels of the
// pending selection; empty when none is pending.
Result<shell::Bytes> pending_capture_bytes(const App& app);

// The memory a capture of the primary display touches, made and touched
// once: a frame buffer of its size, the grabber's shared memory, and the
// answer's buffer and memory file that carry a frozen screen to the page.
// Start-up runs it as soon as the tray icon shows, not waiting for a page that
// a loaded machine may take seconds to bring up. Answers the display.
Result<screen::Display> prepare_capture_memory(const App& app);

// Readies a region capture once, hidden, so the first press is as quick as
// the later ones: the overlay at the primary display's size and the memory
// above. Answers the size, for the page to prepare its canvas; only the
// window "selection" may ask.
Result<Json> prepare_selection(const App& app, std::string_view caller);

// Once the page has drawn its prepared canvas: renders the hidden overlay
// once, unseen, so that its first show is as quick as the later ones. Nothing
// happens while a capture is pending (that one shows it); only the window
// "selection" may ask.
Status warm_selection(const App& app, std::string_view caller);

// Shows and focuses the overlay when `generation` is the pending one; only the
// window "selection" may ask.
Status selection_ready(const App& app, std::string_view caller, uint32_t generation);

// Starts the recording of a region of display `display_id` (screen recording
// sits beside capture, so its caller hands it in).
using RegionRecordingStart =
    std::function<Status(const App&, uint32_t display_id, const screen::Region&)>;

// Ends the pending selection of that generation with the region: saved as a
// capture, first frame of a scrolling capture, or area of a recording.
shell::Task<Status> finish_region(App app, screen::Region region, uint32_t generation,
                                  RegionRecordingStart start_recording);

// Cancels the pending selection (any, without a generation): resets the
// overlay and restores the windows. For a "record" selection it also drops the
// kept recording options and broadcasts "recording-cancelled"; the answer is
// then true and the caller shows the editor for the recording.
Result<bool> cancel_region(const App& app, std::optional<uint32_t> generation);

// One blocking job storing a cropped region as a new capture.
shell::Task<Result<CaptureRecord>> save_region_capture(App app, RgbaBitmap image);

// At least 2 x 2 pixels and inside a width x height image, sums without wrap.
bool region_fits(const screen::Region& region, uint32_t width, uint32_t height);
// The region's pixels; it must fit the image.
RgbaBitmap crop_image(const RgbaBitmap& image, const screen::Region& region);

}  // namespace bm
