#pragma once
// Saving and exporting a stored capture as PNG (the stored file, byte for
// byte) or JPEG (flattened onto white), through the save dialog or to a path
// the page chose.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "core/bitmap.hpp"
#include "core/file.hpp"
#include "shell/runtime.hpp"

namespace bm {

inline constexpr uint8_t kDefaultJpegQuality = 90;

// Dialog jobs: the chosen path, absent when cancelled.
Result<std::optional<std::string>> save_capture_png_as(const App& app, std::string_view id);
Result<std::optional<std::string>> save_capture_jpeg_file(const App& app, std::string_view id,
                                                          uint8_t quality);
Result<std::optional<std::string>> pick_capture_destination(const App& app,
                                                            std::string_view format);
// Tests the destination, then writes; answers the path as given.
Result<std::string> export_capture_file(const App& app, std::string_view id,
                                        const std::string& path, std::string_view format,
                                        uint8_t quality, bool overwrite);
// The JPEG export of pixels (flattened onto white): the same bytes as the
// export of a capture stored from them.
Result<std::vector<uint8_t>> jpeg_of_pixels(const RgbaBitmap& image, uint8_t quality);
// Puts `jpeg` (or nothing) in place of the prepared JPEG: a JPEG export of
// that capture at that quality then writes these bytes.
void keep_prepared_jpeg(const App& app, std::optional<PreparedJpeg> jpeg);

// `name` inside the open folder: replaced atomically with `overwrite`,
// otherwise created only as a new file.
Status write_export_file(const File& folder, const std::filesystem::path& name,
                         std::span<const uint8_t> bytes, bool overwrite);

shell::Task<Result<std::optional<std::string>>> save_capture_as(App app, std::string id);
shell::Task<Result<std::optional<std::string>>> save_capture_jpeg_as(
    App app, std::string id, std::optional<uint8_t> quality);
shell::Task<Result<std::optional<std::string>>> choose_capture_destination(App app,
                                                                           std::string format);
shell::Task<Result<std::string>> export_capture_to(App app, std::string id, std::string path,
                                                   std::string format, uint8_t quality,
                                                   std::optional<bool> overwrite);

}  // namespace bm
