// Rows for the capture library: Recents, storage, clipboard copies, saving
// and export, import and paste, projects and their assets, saving an edit.
#include "capture/previews.hpp"
#include "main/command_rows.hpp"
#include "projects/project_assets.hpp"
#include "projects/project_store.hpp"
#include "projects/save_edit.hpp"
#include "storage/clear_all.hpp"
#include "storage/clipboard_copy.hpp"
#include "storage/export.hpp"
#include "storage/import.hpp"
#include "storage/recents.hpp"
#include "storage/retention.hpp"
#include "storage/usage.hpp"

namespace bm {

namespace {

// Bodies whose result may be absent answer null for it.
template <class T>
shell::Task<Result<Json>> null_when_absent(shell::Task<Result<std::optional<T>>> task) {
  auto result = co_await std::move(task);
  if (!result) co_return fail(result.error());
  co_return *result ? Json(std::move(**result)) : Json();
}

// The edited picture is stored like a fresh screenshot: its preview opens
// (or, with previews off, only "captures-changed" goes out) after the
// library lock is released. `preview` false (a copy, which would close the
// preview at once; an export, whose page opens the preview once the file is
// written) only tells the windows: no preview page then loads in the
// editor's web process while the copy or export runs.
shell::Task<Result<CaptureRecord>> save_edit(App app, std::optional<std::string> png,
                                             std::optional<uint32_t> width,
                                             std::optional<uint32_t> height,
                                             std::shared_ptr<shell::Bytes> pixels,
                                             std::optional<Json> project, bool preview,
                                             std::optional<uint8_t> jpeg_quality) {
  const bool as_pixels = width && height && pixels;
  if (png ? (width || height || pixels) : !as_pixels)
    co_return fail("save_edit takes either png, or width and height with the pixels");
  auto store = png ? store_edited_capture(app, std::move(*png), std::move(project), jpeg_quality)
                   : store_edited_pixels(app, *width, *height, std::move(pixels),
                                         std::move(project), jpeg_quality);
  auto record = co_await std::move(store);
  if (!record) co_return record;
  auto shown = preview ? open_capture_preview(app, *record, false)
                       : app.shell.events().emit("captures-changed", Json(record->id));
  if (!shown) co_return fail(shown.error());
  co_return record;
}

// The project as a value, or (its argument then absent) as its text in the bytes.
shell::Task<Status> save_project_given(App app, std::string id, std::optional<Json> project,
                                       std::shared_ptr<shell::Bytes> text_bytes,
                                       uint64_t sequence) {
  std::string text =
      project ? write_json(*project) : std::string(text_bytes->begin(), text_bytes->end());
  co_return co_await save_project(app, std::move(id), std::move(text), sequence);
}

// Async rows that hand the application handle, and for async_by_id the `id`
// argument, straight to a task of the library.
template <class Body>
CommandSpec async_plain(std::string_view name, Body body) {
  return async_command(name, [body](const App& app, const CallContext&) { return body(app); });
}
template <class Body>
CommandSpec async_by_id(std::string_view name, Body body) {
  return async_command(
      name,
      [body](const App& app, const CallContext&, std::string id) {
        return body(app, std::move(id));
      },
      arg<args::String>("id"));
}

}  // namespace

std::vector<CommandSpec> library_commands() {
  using namespace args;
  std::vector<CommandSpec> rows;

  rows.push_back(sync_command(
      "list_captures", [](const App& app, const CallContext&) { return list_captures(app); }));
  rows.push_back(async_command(
      "get_capture",
      [](const App& app, const CallContext&, std::string id, bool thumbnail,
         std::optional<bool> pixels) {
        return get_capture(app, std::move(id), thumbnail, pixels.value_or(false));
      },
      arg<String>("id"), arg<Bool>("thumbnail"), arg<OptBool>("pixels")));
  rows.push_back(async_by_id("remove_recent_capture", remove_recent_capture));
  rows.push_back(sync_command("open_captures_folder", [](const App& app, const CallContext&) {
    return open_captures_folder(app);
  }));

  rows.push_back(async_plain("storage_usage", storage_usage));
  rows.push_back(async_by_id("delete_capture_permanently", delete_capture_permanently));
  rows.push_back(async_plain("remove_all_storage", remove_all_storage));
  rows.push_back(async_plain("apply_retention", apply_retention));

  rows.push_back(async_by_id("copy_capture", copy_capture));
  rows.push_back(async_by_id("copy_capture_file", copy_capture_file));
  rows.push_back(async_by_id("copy_capture_path", copy_capture_path));

  rows.push_back(async_by_id("save_capture_as", [](App app, std::string id) {
    return null_when_absent(save_capture_as(app, std::move(id)));
  }));
  rows.push_back(async_command(
      "save_capture_jpeg_as",
      [](const App& app, const CallContext&, std::string id, std::optional<uint8_t> quality) {
        return null_when_absent(save_capture_jpeg_as(app, std::move(id), quality));
      },
      arg<String>("id"), arg<OptU8>("quality")));
  rows.push_back(async_command(
      "export_capture_to",
      [](const App& app, const CallContext&, std::string id, std::string path, std::string format,
         uint8_t quality, std::optional<bool> overwrite) {
        return export_capture_to(app, std::move(id), std::move(path), std::move(format), quality,
                                 overwrite);
      },
      arg<String>("id"), arg<String>("path"), arg<String>("format"), arg<U8>("quality"),
      arg<OptBool>("overwrite")));
  rows.push_back(async_command(
      "choose_capture_destination",
      [](const App& app, const CallContext&, std::string format) {
        return null_when_absent(choose_capture_destination(app, std::move(format)));
      },
      arg<String>("format")));

  rows.push_back(
      async_plain("import_image", [](App app) { return null_when_absent(import_image(app)); }));
  rows.push_back(async_plain("paste_image", paste_image));

  rows.push_back(async_by_id("load_project", load_project));
  // The project comes as a value in `project`, or as its JSON text beside the
  // arguments: the text is checked and stored without a tree of its values.
  rows.push_back(async_command(
      "save_project",
      [](const App& app, const CallContext& call, std::string id, std::optional<Json> project) {
        return save_project_given(app, std::move(id), std::move(project), call.data, call.sequence);
      },
      arg<String>("id"), arg<JsonUnlessData>("project")));
  rows.push_back(async_by_id("list_project_images", list_project_images));
  rows.push_back(async_by_id("get_project_asset", get_project_asset));
  rows.push_back(async_command(
      "save_project_asset",
      [](const App& app, const CallContext&, std::string data_url) {
        return save_project_asset(app, std::move(data_url));
      },
      arg<String>("dataUrl")));
  // The edited image comes as a PNG data URL in `png`, or as its pixels
  // beside the arguments with their `width` and `height` (only then may `png`
  // be absent); `jpegQuality` when a JPEG export of it at that quality follows.
  rows.push_back(async_command(
      "save_edit",
      [](const App& app, const CallContext& call, std::optional<std::string> png,
         std::optional<uint32_t> width, std::optional<uint32_t> height, std::optional<Json> project,
         std::optional<bool> preview, std::optional<uint8_t> jpeg_quality) {
        return save_edit(app, std::move(png), width, height, call.data, std::move(project),
                         preview.value_or(true), jpeg_quality);
      },
      arg<StringUnlessData>("png"), arg<OptU32>("width"), arg<OptU32>("height"),
      arg<OptJson>("project"), arg<OptBool>("preview"), arg<OptU8>("jpegQuality")));
  // The save dialog's JPEG estimate: the edited image's pixels beside the
  // arguments, as save_edit takes them; answers the export's size in bytes.
  rows.push_back(async_command(
      "estimate_jpeg",
      [](const App& app, const CallContext& call, uint32_t width, uint32_t height,
         uint8_t quality) { return estimate_edited_jpeg(app, width, height, call.data, quality); },
      arg<U32>("width"), arg<U32>("height"), arg<U8>("quality")));
  return rows;
}

}  // namespace bm
