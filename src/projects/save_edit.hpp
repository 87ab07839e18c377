#pragma once
// Saving an edit: the editor's rendered picture becomes a new capture, and
// the editable project is stored under the new capture's identifier with its
// sourceId still naming the capture that was edited.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/command.hpp"
#include "shell/runtime.hpp"
#include "storage/records.hpp"

namespace bm {

// Room for the prefix and the Base64 text of any PNG of up to 64 MiB.
inline constexpr size_t kMaxEditDataUrlBytes = 89'478'517;

// Under library_lock: the project is checked before anything is written; a
// project that then cannot be stored takes the new capture's files with it.
// With `jpeg_quality`, the JPEG export at that quality is encoded from the
// pixels beside the PNG write, for the export the page asks for next.
Result<CaptureRecord> save_edited_capture(const App& app, std::string_view png,
                                          const std::optional<Json>& project,
                                          std::optional<uint8_t> jpeg_quality = std::nullopt);

// The size test (no lock, no file touched), then save_edited_capture as one
// job on the blocking pool. Opening the preview is left to the caller.
shell::Task<Result<CaptureRecord>> store_edited_capture(
    App app, std::string png, std::optional<Json> project,
    std::optional<uint8_t> jpeg_quality = std::nullopt);

// The same for the rendered pixels themselves (RGBA, width * height * 4 bytes,
// alpha not premultiplied), encoded here: the page's own PNG encode is several
// times slower. Sizes the page gives are checked against the limits and the
// bytes before anything is locked or written.
Status check_edited_pixels(uint32_t width, uint32_t height, size_t bytes);
Result<CaptureRecord> save_edited_pixels(const App& app, RgbaBitmap image,
                                         const std::optional<Json>& project,
                                         std::optional<uint8_t> jpeg_quality = std::nullopt);
shell::Task<Result<CaptureRecord>> store_edited_pixels(
    App app, uint32_t width, uint32_t height, std::shared_ptr<shell::Bytes> pixels,
    std::optional<Json> project, std::optional<uint8_t> jpeg_quality = std::nullopt);

// 1 to 100, when given.
Status check_jpeg_quality(std::optional<uint8_t> quality);

// The size in bytes of the JPEG export at `quality` of those pixels: the same
// encoder and flattening as the export of a capture stored from them, so the
// save dialog's estimate is the file's size. Refused like store_edited_pixels.
shell::Task<Result<uint64_t>> estimate_edited_jpeg(App app, uint32_t width, uint32_t height,
                                                   std::shared_ptr<shell::Bytes> pixels,
                                                   uint8_t quality);

}  // namespace bm
