/*
 * Turns PNG data URLs into files in the library's assets folder and back. Storing decodes the
 * Base64 text, test-decodes the image, picks a new identifier and writes the bytes; reading finds
 * the file by its identifier and encodes the bytes again. Both directions get the file name from
 * asset_path, and the two coroutines run them on the blocking pool.
 */
#include "projects/project_assets.hpp"
#include "core/file.hpp"

#include "core/base64.hpp"
#include "core/files.hpp"
#include "core/ids.hpp"
#include "storage/fs_util.hpp"
#include "storage/records.hpp"

namespace bm {

namespace fs = std::filesystem;

Result<fs::path> asset_path(const App& app, std::string_view id) {
  // Checked before the path is built, because the identifier becomes the file name.
  if (!is_canonical_id(id)) return fail("Invalid asset ID");
  auto root = library_root(app);
  if (!root) return fail(root.error());
  const fs::path dir = *root / "assets";
  if (auto made = storage_fs::make_dirs(dir); !made) return fail(made.error());
  return dir / (std::string(id) + ".png");
}

Result<std::vector<uint8_t>> decode_png_data_url(std::string_view data_url) {
  if (!data_url.starts_with(kPngDataUrlPrefix)) return fail("Expected a PNG image");
  return base64_decode(data_url.substr(kPngDataUrlPrefix.size()));
}

Result<std::string> read_project_asset(const App& app, std::string_view id) {
  auto path = asset_path(app, id);
  if (!path) return fail(path.error());
  const auto st = storage_fs::lstat_path(*path);
  if (!st) return fail(last_os_error());
  // The size in the metadata refuses a large file before its bytes are read; the limits below
  // cover a file that grows in between.
  if (static_cast<uint64_t>(st->st_size) > kMaxStoredPngBytes)
    return fail("Asset exceeds the 64 MB limit");
  auto bytes = read_regular_file(*path, {kMaxStoredPngBytes, "Asset exceeds the 64 MB limit"});
  if (!bytes) return fail(bytes.error());
  if (bytes->size() > kMaxStoredPngBytes) return fail("Asset exceeds the 64 MB limit");
  return std::string(kPngDataUrlPrefix) + base64_encode(*bytes);
}

Result<std::string> store_project_asset(const App& app, std::string_view data_url) {
  // A 64 MiB PNG takes 89,478,488 Base64 characters and the prefix 22, so its 89,478,510 fit;
  // longer text is refused before it is decoded.
  if (data_url.size() > kMaxAssetDataUrlBytes) return fail("Asset exceeds the 64 MB limit");
  auto bytes = decode_png_data_url(data_url);
  if (!bytes) return fail(bytes.error());
  // Only proves the bytes are a PNG within the library's limits; the file
  // keeps the bytes exactly as sent.
  if (auto image = decode_image_bytes(*bytes); !image) return fail(image.error());
  const std::string id = new_id();
  auto path = asset_path(app, id);
  if (!path) return fail(path.error());
  // The write comes last, so a refused image leaves no file behind.
  if (auto written = write_file_replacing(*path, *bytes); !written) return fail(written.error());
  return id;
}

shell::Task<Result<std::string>> get_project_asset(App app, std::string id) {
  auto job = [app, id = std::move(id)] { return read_project_asset(app, id); };
  auto data_url = co_await app.runtime.run_blocking(std::move(job));
  co_return data_url;
}

shell::Task<Result<std::string>> save_project_asset(App app, std::string data_url) {
  auto job = [app, data_url = std::move(data_url)] { return store_project_asset(app, data_url); };
  auto id = co_await app.runtime.run_blocking(std::move(job));
  co_return id;
}

}  // namespace bm
