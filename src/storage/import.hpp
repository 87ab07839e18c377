#pragma once
// Bringing an image from outside into the library as a new capture: a PNG or
// JPEG file chosen by the user, or the clipboard's image.
#include <cstdint>
#include <optional>

#include "app/app.hpp"
#include "shell/runtime.hpp"
#include "storage/records.hpp"

namespace bm {

inline constexpr uint64_t kEditorMaxPixels = 64'000'000;
inline constexpr uint32_t kEditorMaxSide = 16'384;
inline constexpr uint64_t kImportMaxDecodedBytes = 256'000'000;

// Absent when the dialog was cancelled.
Result<std::optional<CaptureRecord>> import_image_file(const App& app);
Result<CaptureRecord> paste_clipboard_image(const App& app);

// Each broadcasts "captures-changed" with the new id.
shell::Task<Result<std::optional<CaptureRecord>>> import_image(App app);
shell::Task<Result<CaptureRecord>> paste_image(App app);

}  // namespace bm
