#include "storage/import.hpp"

#include "core/file.hpp"
#include "media/jpeg.hpp"
#include "media/png.hpp"

namespace bm {

Result<std::optional<CaptureRecord>> import_image_file(const App& app) {
  auto chosen = app.shell.dialogs().open_file(
      {"Import image", std::nullopt, {{"PNG or JPEG image", {"png", "jpg", "jpeg"}}}});
  if (!chosen) return fail(chosen.error());
  if (!*chosen) return std::optional<CaptureRecord>{};
  // The user's choice may be a link, followed to its end; what it names must
  // be a regular file, opened without waiting on a FIFO and read no further
  // than the limit, so /dev/zero or a pipe named *.png is refused at once.
  auto bytes = read_regular_file(**chosen, {.max_bytes = kMaxStoredPngBytes,
                                            .too_large = "Image exceeds the 64 MB file limit",
                                            .not_regular = "Only a regular file can be imported",
                                            .follow_final_link = true});
  if (!bytes) return fail(bytes.error());

  // The pixel limit is checked from the header, before any pixel memory.
  const media::DecodeLimits limits{kEditorMaxSide, kEditorMaxSide, kImportMaxDecodedBytes};
  const bool png = media::is_png(*bytes);
  Result<media::ImageSize> size = fail("Choose a PNG or JPEG image");
  if (png)
    size = media::read_png_size(*bytes, limits);
  else if (media::is_jpeg(*bytes))
    size = media::read_jpeg_size(*bytes, limits);
  if (!size) return fail(size.error());
  if (uint64_t{size->width} * size->height > kEditorMaxPixels)
    return fail("Image exceeds the editor's 64 megapixel limit");
  auto image = png ? media::decode_png(*bytes, limits) : media::decode_jpeg(*bytes, limits);
  if (!image) return fail(image.error());
  bytes->clear();
  bytes->shrink_to_fit();
  auto record = add_capture(app, std::move(*image));
  if (!record) return fail(record.error());
  return std::optional<CaptureRecord>{std::move(*record)};
}

Result<CaptureRecord> paste_clipboard_image(const App& app) {
  auto read = app.shell.clipboard().read_image();
  if (!read) return fail(read.error());
  if (!*read) return fail("The clipboard holds no image");
  RgbaBitmap image = std::move(**read);
  if (image.width == 0 || image.width > kEditorMaxSide || image.height == 0 ||
      image.height > kEditorMaxSide || image.pixel_count() > kEditorMaxPixels)
    return fail("Clipboard image exceeds the editor's 64 megapixel limit");
  const size_t want = static_cast<size_t>(image.pixel_count()) * 4;
  if (image.pixels.size() < want) return fail("Invalid clipboard image data");
  image.pixels.resize(want);  // extra bytes past the last row are not pixels
  return add_capture(app, std::move(image));
}

shell::Task<Result<std::optional<CaptureRecord>>> import_image(App app) {
  auto job = [app] { return import_image_file(app); };
  auto record = co_await app.runtime.run_blocking(std::move(job));
  if (!record) co_return fail(record.error());
  if (*record)
    if (auto sent = app.shell.events().emit("captures-changed", Json((*record)->id)); !sent)
      co_return fail(sent.error());
  co_return record;
}

shell::Task<Result<CaptureRecord>> paste_image(App app) {
  auto job = [app] { return paste_clipboard_image(app); };
  auto record = co_await app.runtime.run_blocking(std::move(job));
  if (!record) co_return record;
  if (auto sent = app.shell.events().emit("captures-changed", Json(record->id)); !sent)
    co_return fail(sent.error());
  co_return record;
}

}  // namespace bm
