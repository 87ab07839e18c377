#pragma once
// Project assets: images shown by image annotations that are not captures,
// {id}.png in the assets folder, stored byte for byte as received and never
// changed afterwards.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "core/result.hpp"
#include "shell/runtime.hpp"

namespace bm {

inline constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";
// Four thirds of 64 MiB, rounded down, plus 64.
inline constexpr size_t kMaxAssetDataUrlBytes = 89'478'549;

// "Invalid asset ID" unless canonical; then {id}.png in the assets folder,
// which is made with its parents on every call.
Result<std::filesystem::path> asset_path(const App& app, std::string_view id);

// The bytes after the exact, case-sensitive PNG data-URL prefix: "Expected a
// PNG image" without it, else the strict Base64 decoder's message.
Result<std::vector<uint8_t>> decode_png_data_url(std::string_view data_url);

// The stored asset as a PNG data URL; at most 64 MiB.
Result<std::string> read_project_asset(const App& app, std::string_view id);
// Checks that the data URL holds a PNG the library can decode, stores its
// bytes under a new identifier and returns that identifier.
Result<std::string> store_project_asset(const App& app, std::string_view data_url);

shell::Task<Result<std::string>> get_project_asset(App app, std::string id);
shell::Task<Result<std::string>> save_project_asset(App app, std::string data_url);

}  // namespace bm
