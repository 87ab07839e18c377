#pragma once
// The work of a capture request after its checks and countdown: choose the
// target, hide the program's windows, grab, then store or freeze the image.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/app.hpp"
#include "core/result.hpp"
#include "storage/records.hpp"

namespace bm {

enum class CaptureMode { Region, Screen, Window, RepeatRegion };

std::optional<CaptureMode> parse_capture_mode(std::string_view text);
std::optional<CapturePurpose> parse_capture_purpose(std::string_view text);

// One blocking job. Screen, window and repeat-region captures answer the
// stored record (the windows already restored, its preview not yet opened);
// a region answers nothing: the frozen screen waits for the overlay. The
// capture's claim ends with the restore, or moves into the pending selection;
// on failure it stays with the caller.
Result<std::optional<CaptureRecord>> take_capture(const App& app, CaptureMode mode,
                                                  std::optional<uint32_t> source_id,
                                                  CapturePurpose purpose, CaptureClaim& claim);

// At most 80,000,000 pixels, counted without overflow.
bool fits_capture_limit(const RgbaBitmap& image);

// Hides every visible window of the program; answers whether it hid any.
Result<bool> hide_program_windows(const App& app);

}  // namespace bm
