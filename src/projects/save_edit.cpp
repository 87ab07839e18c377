#include "projects/save_edit.hpp"

#include "projects/project_assets.hpp"
#include "projects/project_store.hpp"
#include "storage/fs_util.hpp"

namespace bm {

Result<CaptureRecord> save_edited_capture(const App& app, std::string_view png,
                                          const std::optional<Json>& project) {
  return with_lock(app.state.library_lock, [&]() -> Result<CaptureRecord> {
    // Refuse a project the library would not store before anything is written.
    if (project)
      if (auto accepted = encode_project(app, *project); !accepted) return fail(accepted.error());
    auto bytes = decode_png_data_url(png);
    if (!bytes) return fail(bytes.error());
    // A full decode proves the page's PNG whole and within the limits and
    // gives the preview's pixels; the file stored is that PNG, not encoded
    // again, so it is exactly the picture the page rendered.
    auto image = decode_image_bytes(*bytes);
    if (!image) return fail(image.error());
    auto record = write_new_capture_png(app, *image, *bytes);
    *image = {};
    *bytes = {};
    if (!record) return fail(record.error());
    if (!project) return record;

    if (auto saved = save_project_file(app, record->id, *project); !saved) {
      auto meta = capture_metadata_path(app, record->id);
      if (!meta) return fail(meta.error());
      storage_fs::remove_quietly({*meta, record->path, record->thumbnail_path});
      return fail(saved.error());
    }
    return record;
  });
}

shell::Task<Result<CaptureRecord>> store_edited_capture(App app, std::string png,
                                                        std::optional<Json> project) {
  if (png.size() > kMaxEditDataUrlBytes) co_return fail("Edited image is too large");
  auto job = [app, png = std::move(png), project = std::move(project)] {
    return save_edited_capture(app, png, project);
  };
  auto record = co_await app.runtime.run_blocking(std::move(job));
  co_return record;
}

}  // namespace bm
