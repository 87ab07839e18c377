#include "storage/export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stop_token>
#include <thread>

#include "core/clock.hpp"
#include "core/file.hpp"
#include "core/files.hpp"
#include "core/slices.hpp"
#include "core/utf8.hpp"
#include "media/flatten.hpp"
#include "media/jpeg.hpp"
#include "preferences/preferences.hpp"
#include "storage/fs_util.hpp"
#include "storage/records.hpp"

namespace bm {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileExists =
    "A file already exists at that location. Replace it or choose another name.";

std::string fmt_created(uint64_t ms, std::string_view ext) {
  return "Brindlemoor-" + std::to_string(ms) + "." + std::string(ext);
}

bool valid_format(std::string_view format) {
  return format == "png" || format == "jpg";
}

struct DialogSpec {
  std::string title;
  std::string file_name;
  std::string filter_name;
  std::vector<std::string> extensions;
  std::string forced_extension;
};

Result<std::optional<fs::path>> show_save_dialog(const App& app, const DialogSpec& spec) {
  auto prefs = current_preferences(app.state);
  if (!prefs) return fail(prefs.error());
  shell::SaveDialog dialog{
      spec.title, std::nullopt, spec.file_name, {{spec.filter_name, spec.extensions}}};
  if (prefs->save_directory) dialog.directory = fs::path(*prefs->save_directory);
  auto chosen = app.shell.dialogs().save_file(dialog);
  if (!chosen) return fail(chosen.error());
  if (!*chosen) return std::optional<fs::path>{};
  fs::path path = **chosen;
  // A name that begins with its only dot has no extension: it gets one appended.
  path.replace_extension(spec.forced_extension);
  return std::optional<fs::path>{std::move(path)};
}

// Bands of rows decoded on a thread of their own while the encoder flattens
// and takes the bands before them: the decode is the larger half of the work,
// and the image is never held whole (at 4K that spares tens of megabytes of
// fresh memory and the passes over them).
class FlatBands {
 public:
  static constexpr uint32_t kRows = 32;
  static constexpr size_t kSlots = 4;

  explicit FlatBands(media::PngRowReader rows)
      : rows_(std::move(rows)), stride_(size_t{rows_.size().width} * 4), flat_(stride_ / 4 * 3) {
    for (auto& slot : slots_) slot.resize(stride_ * kRows);
    decoder_ = std::jthread([this](std::stop_token stop) { decode(stop); });
  }
  ~FlatBands() {
    {
      std::lock_guard lock(mutex_);
      decoder_.request_stop();
    }
    freed_.notify_all();
  }

  // Row `y`, asked for top to bottom.
  Result<const uint8_t*> row(uint32_t y) {
    const uint32_t band = y / kRows;
    std::unique_lock lock(mutex_);
    if (y % kRows == 0) {
      if (band > 0) {
        ++taken_;
        freed_.notify_all();
      }
      ready_.wait(lock, [&] { return decoded_ > band || !error_.empty(); });
    }
    if (decoded_ <= band) return fail(error_);
    lock.unlock();
    media::flatten_pixels_onto_white(slots_[band % kSlots].data() + (y % kRows) * stride_,
                                     flat_.data(), flat_.size() / 3);
    return flat_.data();
  }

 private:
  void decode(std::stop_token stop) {
    const media::ImageSize size = rows_.size();
    for (uint32_t band = 0; band * kRows < size.height; ++band) {
      {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return band < taken_ + kSlots || stop.stop_requested(); });
        if (stop.stop_requested()) return;
      }
      uint8_t* out = slots_[band % kSlots].data();
      for (uint32_t y = band * kRows; y < std::min(size.height, (band + 1) * kRows); ++y) {
        if (auto read = rows_.next({out, stride_}); !read) {
          std::lock_guard lock(mutex_);
          error_ = read.error();
          ready_.notify_all();
          return;
        }
        out += stride_;
      }
      std::lock_guard lock(mutex_);
      ++decoded_;
      ready_.notify_all();
    }
  }

  media::PngRowReader rows_;
  const size_t stride_;
  std::vector<uint8_t> flat_;  // the row the encoder is given
  std::array<std::vector<uint8_t>, kSlots> slots_;
  std::mutex mutex_;
  std::condition_variable ready_, freed_;
  uint32_t decoded_ = 0;  // bands filled
  uint32_t taken_ = 0;    // bands the encoder is done with
  std::string error_;
  std::jthread decoder_;  // last: stopped and joined before the rest goes
};

Result<std::vector<uint8_t>> jpeg_of_png(std::span<const uint8_t> png, uint8_t quality) {
  auto rows = media::PngRowReader::open(png, kCaptureDecodeLimits);
  if (!rows) return fail(rows.error());
  const media::ImageSize size = rows->size();
  FlatBands bands(std::move(*rows));
  return media::encode_jpeg_rows(size.width, size.height, quality,
                                 [&](uint32_t y) { return bands.row(y); });
}

// The capture's JPEG at `quality`: the one prepared from its edit's pixels
// when there is one (the same bytes), else encoded from its stored PNG.
Result<std::shared_ptr<const std::vector<uint8_t>>> capture_jpeg(const App& app,
                                                                 const CaptureRecord& record,
                                                                 uint8_t quality) {
  // A poisoned slot only loses the shortcut, as a missing one does.
  if (auto prepared = app.state.library.prepared_jpeg(record.id, quality); prepared && *prepared)
    return *prepared;
  auto png = read_capture_image(record.path);
  if (!png) return fail(png.error());
  auto jpeg = jpeg_of_png(*png, quality);
  if (!jpeg) return fail(jpeg.error());
  return std::make_shared<const std::vector<uint8_t>>(std::move(*jpeg));
}

bool starts_with_components(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p)
    if (p == path.end() || *p != *q) return false;
  return true;
}

bool same_file(const fs::path& a, const fs::path& b) {
  const auto sa = storage_fs::stat_path(a), sb = storage_fs::stat_path(b);
  return sa && sb && sa->st_dev == sb->st_dev && sa->st_ino == sb->st_ino;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

Result<std::vector<uint8_t>> jpeg_of_pixels(const RgbaBitmap& image, uint8_t quality) {
  if (image.pixels.size() != image.pixel_count() * 4)
    return fail("JPEG encoder: pixel buffer does not match the image size");
  const size_t stride = size_t{image.width} * 4;
  return media::encode_jpeg_parallel(
      image.width, image.height, quality, default_slices(), [&](uint32_t y, uint8_t* out) {
        media::flatten_pixels_onto_white(image.pixels.data() + y * stride, out, image.width);
      });
}

void keep_prepared_jpeg(const App& app, std::optional<PreparedJpeg> jpeg) {
  // A poisoned slot only loses the shortcut: exports then read the stored PNG.
  (void)app.state.library.keep_prepared_jpeg(std::move(jpeg));
}

Status write_export_file(const File& folder, const fs::path& name, std::span<const uint8_t> bytes,
                         bool overwrite) {
  if (overwrite) return write_file_replacing_at(folder, name, bytes);
  // One request: two exports racing for the same new name cannot both win,
  // and a link already at that name counts as a file there.
  auto file = File::create_new_at(folder, name);
  if (!file) return fail(errno == EEXIST ? std::string(kFileExists) : file.error());
  Status written = write_synced(std::move(*file), bytes);
  if (!written) ::unlinkat(folder.get(), name.c_str(), 0);
  return written;
}

Result<std::optional<std::string>> save_capture_png_as(const App& app, std::string_view id) {
  auto record = read_capture_record(app, id);
  if (!record) return fail(record.error());
  auto chosen = show_save_dialog(
      app,
      {"Save screenshot", fmt_created(record->created_at, "png"), "PNG image", {"png"}, "png"});
  if (!chosen) return fail(chosen.error());
  if (!*chosen) return std::optional<std::string>{};
  const fs::path& target = **chosen;
  // The capture's own file, under this or any other name (a link), stays as it is.
  if (target != fs::path(record->path) && !same_file(target, record->path)) {
    auto bytes = read_capture_image(record->path);
    if (!bytes) return fail(bytes.error());
    if (auto written = write_file_replacing(target, *bytes); !written) return fail(written.error());
  }
  return std::optional<std::string>{path_text(target)};
}

Result<std::optional<std::string>> save_capture_jpeg_file(const App& app, std::string_view id,
                                                          uint8_t quality) {
  auto record = read_capture_record(app, id);
  if (!record) return fail(record.error());
  auto chosen = show_save_dialog(app, {"Save JPEG image",
                                       fmt_created(record->created_at, "jpg"),
                                       "JPEG image",
                                       {"jpg", "jpeg"},
                                       "jpg"});
  if (!chosen) return fail(chosen.error());
  if (!*chosen) return std::optional<std::string>{};
  auto jpeg = capture_jpeg(app, *record, quality);
  if (!jpeg) return fail(jpeg.error());
  if (auto written = write_file_replacing(**chosen, **jpeg); !written) return fail(written.error());
  return std::optional<std::string>{path_text(**chosen)};
}

Result<std::optional<std::string>> pick_capture_destination(const App& app,
                                                            std::string_view format) {
  const std::string ext(format);
  auto chosen = show_save_dialog(
      app, {"Choose screenshot location",
            fmt_created(static_cast<uint64_t>(std::max<int64_t>(now_ms(), 0)), ext),
            format == "png" ? "PNG image" : "JPEG image",
            {ext},
            ext});
  if (!chosen) return fail(chosen.error());
  if (!*chosen) return std::optional<std::string>{};
  return std::optional<std::string>{path_text(**chosen)};
}

Result<std::string> export_capture_file(const App& app, std::string_view id,
                                        const std::string& path, std::string_view format,
                                        uint8_t quality, bool overwrite) {
  const fs::path target = path;
  const std::string extension = target.extension().native();
  // A NUL would end the path early for the system: "run.sh\0.png" is run.sh.
  if (path.find('\0') != std::string::npos || !target.is_absolute() || extension.size() < 2 ||
      !is_utf8(extension) || !ascii_iequal(std::string_view(extension).substr(1), format))
    return fail("Choose a save location matching the selected format");
  // The folder is opened once; its own real path is checked and the file is
  // made inside it, so swapping the path for a link after the check moves
  // nothing into the library.
  auto folder = File::open(target.parent_path(), O_PATH | O_DIRECTORY);
  if (!folder) return fail(folder.error());
  auto real_folder = folder->real_path();
  if (!real_folder) return fail(real_folder.error());
  auto root = library_root(app);
  if (!root) return fail(root.error());
  auto real_root = storage_fs::real_path(*root);
  if (!real_root) return fail(real_root.error());
  if (starts_with_components(*real_folder, *real_root))
    return fail("Choose a folder outside Capture's internal storage");

  auto record = read_capture_record(app, id);
  if (!record) return fail(record.error());
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  if (format == "jpg") {
    auto jpeg = capture_jpeg(app, *record, quality);
    if (!jpeg) return fail(jpeg.error());
    bytes = std::move(*jpeg);
  } else {
    auto png = read_capture_image(record->path);
    if (!png) return fail(png.error());
    bytes = std::make_shared<const std::vector<uint8_t>>(std::move(*png));
  }
  // What an export killed midway left in this folder goes now (ours alone:
  // a name and an identifier before ".tmp").
  remove_stale_temporaries(*folder);
  if (auto written = write_export_file(*folder, target.filename(), *bytes, overwrite); !written)
    return fail(written.error());
  return path;
}

shell::Task<Result<std::optional<std::string>>> save_capture_as(App app, std::string id) {
  auto job = [app, id] { return save_capture_png_as(app, id); };
  auto result = co_await app.runtime.run_blocking(std::move(job));
  co_return result;
}

shell::Task<Result<std::optional<std::string>>> save_capture_jpeg_as(
    App app, std::string id, std::optional<uint8_t> quality) {
  const uint8_t q = quality.value_or(kDefaultJpegQuality);
  if (q == 0 || q > 100) co_return fail("JPEG quality must be between 1 and 100");
  auto job = [app, id, q] { return save_capture_jpeg_file(app, id, q); };
  auto result = co_await app.runtime.run_blocking(std::move(job));
  co_return result;
}

shell::Task<Result<std::optional<std::string>>> choose_capture_destination(App app,
                                                                           std::string format) {
  if (!valid_format(format)) co_return fail("Choose PNG or JPEG");
  auto job = [app, format] { return pick_capture_destination(app, format); };
  auto result = co_await app.runtime.run_blocking(std::move(job));
  co_return result;
}

shell::Task<Result<std::string>> export_capture_to(App app, std::string id, std::string path,
                                                   std::string format, uint8_t quality,
                                                   std::optional<bool> overwrite) {
  if (!valid_format(format) || quality < 1 || quality > 100)
    co_return fail("Invalid image export options");
  const bool replace = overwrite.value_or(false);
  auto job = [app, id, path, format, quality, replace] {
    return export_capture_file(app, id, path, format, quality, replace);
  };
  auto result = co_await app.runtime.run_blocking(std::move(job));
  co_return result;
}

}  // namespace bm
