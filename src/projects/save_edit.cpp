#include "projects/save_edit.hpp"

#include <fmt/format.h>

#include <memory>
#include <thread>

#include "projects/project_assets.hpp"
#include "projects/project_store.hpp"
#include "storage/export.hpp"
#include "storage/fs_util.hpp"

namespace bm {

namespace {

// Under library_lock: the project is checked, then `write` stores the image
// as a new capture, then the project is stored under its id; a project that
// cannot be stored takes the new capture's files with it.
template <class Write>
Result<CaptureRecord> save_edit_locked(const App& app, const std::optional<Json>& project,
                                       Write write) {
  return app.state.library.with_library([&]() -> Result<CaptureRecord> {
    const std::string text = project ? write_json(*project) : std::string();
    // Refuse a project the library would not store before anything is written.
    if (project)
      if (auto accepted = encode_project_text(app, text); !accepted) return fail(accepted.error());
    auto record = write();
    if (!record) return fail(record.error());
    if (!project) return record;

    if (auto saved = save_project_file(app, record->id, text); !saved) {
      auto meta = capture_metadata_path(app, record->id);
      if (!meta) return fail(meta.error());
      storage_fs::remove_quietly({*meta, record->path, record->thumbnail_path});
      return fail(saved.error());
    }
    return record;
  });
}

// Runs `store` while the JPEG export of `image` at `quality` is encoded on a
// thread of its own beside it: the export the page then asks for writes those
// bytes instead of decoding the stored PNG again. Kept only when both worked;
// any JPEG kept from an earlier edit goes first.
template <class Store>
Result<CaptureRecord> store_with_jpeg(const App& app, const RgbaBitmap& image,
                                      std::optional<uint8_t> quality, Store store) {
  keep_prepared_jpeg(app, std::nullopt);
  if (!quality) return store();
  std::optional<Result<std::vector<uint8_t>>> jpeg;
  std::optional<Result<CaptureRecord>> record;
  {
    std::jthread encode([&] { jpeg = jpeg_of_pixels(image, *quality); });
    record = store();
  }
  if (*record && *jpeg)
    keep_prepared_jpeg(
        app, PreparedJpeg{(*record)->id, *quality,
                          std::make_shared<const std::vector<uint8_t>>(std::move(**jpeg))});
  return std::move(*record);
}

}  // namespace

Status check_jpeg_quality(std::optional<uint8_t> quality) {
  if (quality && (*quality == 0 || *quality > 100))
    return fail("JPEG quality must be between 1 and 100");
  return {};
}

Result<CaptureRecord> save_edited_capture(const App& app, std::string_view png,
                                          const std::optional<Json>& project,
                                          std::optional<uint8_t> jpeg_quality) {
  return save_edit_locked(app, project, [&]() -> Result<CaptureRecord> {
    auto bytes = decode_png_data_url(png);
    if (!bytes) return fail(bytes.error());
    // A full decode proves the page's PNG whole and within the limits and
    // gives the preview's pixels; the file stored is that PNG, not encoded
    // again, so it is exactly the picture the page rendered.
    auto image = decode_image_bytes(*bytes);
    if (!image) return fail(image.error());
    auto record = store_with_jpeg(app, *image, jpeg_quality,
                                  [&] { return write_new_capture_png(app, *image, *bytes); });
    *image = {};
    *bytes = {};
    return record;
  });
}

Status check_edited_pixels(uint32_t width, uint32_t height, size_t bytes) {
  if (width == 0 || height == 0) return fail("The edited image is empty");
  if (width > kDecodeMaxSide || height > kDecodeMaxSide ||
      uint64_t{width} * height > kMaxCapturePixels)
    return fail("Edited image is too large");
  if (bytes != uint64_t{width} * height * 4)
    return fail(fmt::format("The edited image's pixels do not match its size: {} bytes for {} x {}",
                            bytes, width, height));
  return {};
}

Result<CaptureRecord> save_edited_pixels(const App& app, RgbaBitmap image,
                                         const std::optional<Json>& project,
                                         std::optional<uint8_t> jpeg_quality) {
  if (auto checked = check_edited_pixels(image.width, image.height, image.pixels.size()); !checked)
    return fail(checked.error());
  // Our encoder is lossless: the stored PNG decodes to exactly these pixels.
  return store_with_jpeg(app, image, jpeg_quality, [&] {
    return save_edit_locked(app, project, [&] { return write_new_capture(app, image); });
  });
}

shell::Task<Result<CaptureRecord>> store_edited_capture(App app, std::string png,
                                                        std::optional<Json> project,
                                                        std::optional<uint8_t> jpeg_quality) {
  if (png.size() > kMaxEditDataUrlBytes) co_return fail("Edited image is too large");
  if (auto checked = check_jpeg_quality(jpeg_quality); !checked) co_return fail(checked.error());
  auto job = [app, png = std::move(png), project = std::move(project), jpeg_quality] {
    return save_edited_capture(app, png, project, jpeg_quality);
  };
  auto record = co_await app.runtime.run_blocking(std::move(job));
  co_return record;
}

namespace {

// The page's pixels as an image, taken over once they and the quality pass.
Result<RgbaBitmap> sent_pixels(uint32_t width, uint32_t height,
                               const std::shared_ptr<shell::Bytes>& pixels,
                               std::optional<uint8_t> jpeg_quality) {
  if (!pixels) return fail("The edited image's pixels did not arrive");
  if (auto checked = check_edited_pixels(width, height, pixels->size()); !checked)
    return fail(checked.error());
  if (auto checked = check_jpeg_quality(jpeg_quality); !checked) return fail(checked.error());
  return RgbaBitmap{width, height, std::move(*pixels)};
}

}  // namespace

shell::Task<Result<CaptureRecord>> store_edited_pixels(App app, uint32_t width, uint32_t height,
                                                       std::shared_ptr<shell::Bytes> pixels,
                                                       std::optional<Json> project,
                                                       std::optional<uint8_t> jpeg_quality) {
  auto image = sent_pixels(width, height, pixels, jpeg_quality);
  if (!image) co_return fail(image.error());
  auto job = [app, image = std::move(*image), project = std::move(project),
              jpeg_quality]() mutable {
    return save_edited_pixels(app, std::move(image), project, jpeg_quality);
  };
  auto record = co_await app.runtime.run_blocking(std::move(job));
  co_return record;
}

shell::Task<Result<uint64_t>> estimate_edited_jpeg(App app, uint32_t width, uint32_t height,
                                                   std::shared_ptr<shell::Bytes> pixels,
                                                   uint8_t quality) {
  auto image = sent_pixels(width, height, pixels, quality);
  if (!image) co_return fail(image.error());
  auto job = [image = std::move(*image), quality]() -> Result<uint64_t> {
    auto jpeg = jpeg_of_pixels(image, quality);
    if (!jpeg) return fail(jpeg.error());
    return uint64_t{jpeg->size()};
  };
  auto size = co_await app.runtime.run_blocking(std::move(job));
  co_return size;
}

}  // namespace bm
