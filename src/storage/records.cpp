/*
 * Stores each capture as three files sharing one ID: the image, its preview and a small JSON
 * record. Writing goes through detail::write_new_capture, which finishes both images before the
 * record, and add_capture wraps it in the library lock. Reading takes only the size and creation
 * time from the record and rebuilds the ID and paths from the requested ID. Decoding limits both
 * the stored bytes and the decoded image.
 */
#include "storage/records.hpp"
#include "core/file.hpp"

#include <fcntl.h>

#include <thread>

#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/ids.hpp"
#include "core/json_record.hpp"
#include "core/utf8.hpp"
#include "media/png.hpp"
#include "media/resize.hpp"
#include "storage/fs_util.hpp"

namespace bm {

namespace fs = std::filesystem;

void to_json(Json& json, const CaptureRecord& record) {
  json = Json::object();
  json["id"] = record.id;
  json["path"] = record.path;
  json["thumbnailPath"] = record.thumbnail_path;
  json["width"] = record.width;
  json["height"] = record.height;
  json["createdAt"] = record.created_at;
}

std::string path_text(const fs::path& path) {
  const std::string& raw = path.native();
  if (is_utf8(raw)) return raw;
  std::string out;
  size_t i = 0;
  // The bytes 61 FF 62 come out as 61 EF BF BD 62: the bad byte grows to three and its neighbours
  // stay. Text that is valid throughout has already been returned unchanged.
  while (i < raw.size()) {
    // One valid character, else one byte becomes U+FFFD.
    const size_t len = utf8_sequence_length(raw, i);
    if (len) {
      out.append(raw, i, len);
      i += len;
    } else {
      // A length of 0 means no valid character starts here. Moving on by a single byte keeps the
      // loop advancing and lets it pick up a valid character right after the bad byte.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

bool stem_is_canonical_id(std::string_view stem) {
  return is_canonical_id(stem);
}

// The ID becomes part of a file name, so one that is not canonical is refused before a path is
// built. Reading and writing a record both get its path here.
Result<fs::path> capture_metadata_path(const App& app, std::string_view id) {
  if (!is_canonical_id(id)) return fail("Invalid capture ID");
  auto dir = captures_dir(app);
  if (!dir) return fail(dir.error());
  return *dir / (std::string(id) + ".json");
}

// The field table is built on the first call and shared by later ones. Each field is required, so
// a record lacking one is refused as a whole instead of being filled with defaults.
Result<CaptureRecord> parse_capture_record(std::string_view text) {
  static const RecordFields<CaptureRecord> fields = {
      {"id", field_reader(&CaptureRecord::id), kRequired},
      {"path", field_reader(&CaptureRecord::path), kRequired},
      {"thumbnailPath", field_reader(&CaptureRecord::thumbnail_path), kRequired},
      {"width", field_reader(&CaptureRecord::width), kRequired},
      {"height", field_reader(&CaptureRecord::height), kRequired},
      {"createdAt", field_reader(&CaptureRecord::created_at), kRequired},
  };
  return read_record_text<CaptureRecord>(text, "struct CaptureRecord", fields);
}

namespace {

Result<CaptureRecord> read_record(const App& app, std::string_view id, bool follow_final_link) {
  auto path = capture_metadata_path(app, id);
  if (!path) return fail(path.error());
  auto bytes = read_regular_file(
      *path, {.max_bytes = kMaxCaptureRecordBytes, .follow_final_link = follow_final_link});
  if (!bytes) return fail(bytes.error());
  auto record = parse_capture_record({reinterpret_cast<const char*>(bytes->data()), bytes->size()});
  if (!record) return fail(record.error());
  // Stored identity and paths are never trusted.
  record->id = std::string(id);
  // For ID x in folder /c this gives /c/x.png and /c/x-preview.png whatever the file says, so
  // records stay usable when the folder is moved. The member pointers let one loop fill both
  // fields.
  for (auto [field, suffix] : {std::pair{&CaptureRecord::path, ".png"},
                               std::pair{&CaptureRecord::thumbnail_path, "-preview.png"}}) {
    auto dir = captures_dir(app);
    if (!dir) return fail(dir.error());
    (*record).*field = path_text(*dir / (std::string(id) + suffix));
  }
  return record;
}

}  // namespace

Result<CaptureRecord> read_capture_record(const App& app, std::string_view id) {
  return read_record(app, id, false);
}

// Differs from read_capture_record only in following a link that stands at the record's own name.
Result<CaptureRecord> read_capture_record_to_delete(const App& app, std::string_view id) {
  return read_record(app, id, true);
}

namespace {

// On disk before the record that names it is written.
Status write_synced_file(const fs::path& path,
                         const std::function<Status(const storage_fs::Writer&)>& produce) {
  return storage_fs::write_file_with(path, produce, storage_fs::Flush::kToDisk);
}

Status write_png_file(const fs::path& path, const RgbaBitmap& image) {
  return write_synced_file(
      path, [&image](const storage_fs::Writer& write) { return media::write_png(image, write); });
}

}  // namespace

namespace detail {

// `max_png_bytes` limits the finished file. When `png` is given it is stored in place of an
// encoding of `image`, while the preview and the recorded size still come from `image`, so the
// caller must pass two forms of the same picture. Each failure after the images are written
// removes both of them.
Result<CaptureRecord> write_new_capture(const App& app, const RgbaBitmap& image,
                                        uint64_t max_png_bytes,
                                        std::optional<std::span<const uint8_t>> png) {
  if (image.width == 0 || image.height == 0 || image.pixel_count() > kMaxCapturePixels)
    return fail("Image exceeds the 80 megapixel limit");
  // The preview reads the pixels while the encoder does: a buffer that does
  // not match the size is refused before either starts.
  if (image.pixels.size() != image.pixel_count() * 4)
    return fail("PNG encoder: pixel buffer does not match the image size");
  const std::string id = new_id();
  auto dir = captures_dir(app);
  if (!dir) return fail(dir.error());
  const fs::path png_path = *dir / (id + ".png");
  const fs::path preview_path = *dir / (id + "-preview.png");

  // The record is the commit point: the two images and their folder entries
  // are on disk before it is written, and it replaces atomically, so a crash
  // leaves at most images without a record, which the library never lists
  // and its sweep removes. The preview is made and written on a thread of
  // its own while the image is, each write ending with a sync. Bytes the
  // caller holds go as they are; pixels are encoded and streamed chunk by
  // chunk, the file never held whole in memory.
  auto folder = File::open(*dir, O_PATH | O_DIRECTORY);
  // Opening the folder before any image is written means a failure here has nothing to clean up.
  // The record is later written relative to this same handle.
  if (!folder) return fail(folder.error());
  Status preview_written;
  Status written;
  {
    // The jthread joins at the closing brace, so preview_written is read only after the thread has
    // ended, and `image` outlives its use there even if the encoder throws. Each thread sets a
    // Status of its own, so neither needs a lock.
    std::jthread preview([&] {
      preview_written =
          write_png_file(preview_path, media::resize_area(image, kPreviewWidth, kPreviewHeight));
    });
    written = png ? write_synced_file(png_path,
                                      [&](const storage_fs::Writer& write) { return write(*png); })
                  : write_png_file(png_path, image);
  }
  if (!written) {
    storage_fs::remove_quietly({png_path, preview_path});
    return fail(written.error());
  }
  // An encoded size is known only once the encoder has finished, so the limit is tested on the
  // file itself. A file of exactly max_png_bytes passes.
  const auto st = storage_fs::stat_path(png_path);
  if (!st) {
    // The error text is taken before the removals, whose unlink calls may overwrite errno.
    const std::string error = last_os_error();
    storage_fs::remove_quietly({png_path, preview_path});
    return fail(error);
  }
  if (static_cast<uint64_t>(st->st_size) > max_png_bytes) {
    storage_fs::remove_quietly({png_path, preview_path});
    return fail("Captured PNG exceeds the 64 MB file limit; choose a smaller area");
  }
  // Looked at after the main image's checks, so when both writes fail the main image's error is
  // the one reported.
  if (!preview_written) {
    storage_fs::remove_quietly({png_path, preview_path});
    return fail(preview_written.error());
  }

  sync_folder(*folder);

  const int64_t now = now_ms();
  // created_at is unsigned: -1 would become 18446744073709551615 and keep this capture at the top
  // of the newest-first list.
  if (now < 0) {
    storage_fs::remove_quietly({png_path, preview_path});
    return fail("the system clock is set before 1970");
  }
  CaptureRecord record{id,          path_text(png_path), path_text(preview_path),
                       image.width, image.height,        static_cast<uint64_t>(now)};
  auto meta = capture_metadata_path(app, id);
  if (!meta) {
    storage_fs::remove_quietly({png_path, preview_path});
    return fail(meta.error());
  }
  const std::string text = write_json(Json(record));
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  // list_captures goes by .json names, so the capture becomes visible only with this write.
  if (auto written = write_file_replacing_at(*folder, meta->filename(), {data, text.size()});
      !written) {
    storage_fs::remove_quietly({png_path, preview_path});
    return fail(written.error());
  }
  return record;
}

}  // namespace detail

Result<CaptureRecord> write_new_capture(const App& app, const RgbaBitmap& image) {
  return detail::write_new_capture(app, image, kMaxStoredPngBytes);
}

Result<CaptureRecord> write_new_capture_png(const App& app, const RgbaBitmap& image,
                                            std::span<const uint8_t> png) {
  return detail::write_new_capture(app, image, kMaxStoredPngBytes, png);
}

// Takes over the caller's pixels so that they are freed on return. `owned` is an lvalue, so the
// call goes to the const overload and not back to this one.
Result<CaptureRecord> add_capture(const App& app, RgbaBitmap&& image) {
  RgbaBitmap owned = std::move(image);
  return add_capture(app, owned);
}

// The lock covers encoding, both image syncs and the record, so other holders of the library lock
// wait for the whole save.
Result<CaptureRecord> add_capture(const App& app, const RgbaBitmap& image) {
  return app.state.library.with_library([&] { return write_new_capture(app, image); });
}

Result<std::vector<uint8_t>> read_capture_image(const fs::path& path) {
  return read_regular_file(path, {kMaxStoredPngBytes, "Image exceeds the 64 MB limit"});
}

// Two limits apply: this one on the compressed bytes and the decoder's on the image they describe,
// since a small PNG can expand to a very large bitmap.
Result<RgbaBitmap> decode_image_bytes(std::span<const uint8_t> bytes) {
  if (bytes.size() > kMaxStoredPngBytes) return fail("Image exceeds the 64 MB limit");
  return media::decode_png(bytes, kCaptureDecodeLimits);
}

}  // namespace bm
